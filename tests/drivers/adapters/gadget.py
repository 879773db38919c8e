"""What every emulated adapter shares: its gadget in configfs, plugging it into its dummy bus and
out again, its log, and the line coding that CDC (and PL2303) requests carry."""

import json
import os
import struct
import threading
import time

GADGETS = "/sys/kernel/config/usb_gadget"
PARITY = "NOEMS"
STOP = {0: "1", 1: "1.5", 2: "2"}


def write_file(path, text):
    with open(path, "w") as out:
        out.write(text)


def line_format(bits, parity, stop):
    """8N1 and the like, from the CDC line coding's numbers."""
    return f"{bits}{PARITY[parity] if parity < len(PARITY) else '?'}{STOP.get(stop, '?')}"


def decode_line_coding(data):
    """The rate and the line format of a 7-byte CDC line coding (rate, stop, parity, bits)."""
    rate, stop, parity, bits = struct.unpack("<IBBB", bytes(data[:7]))
    return {"rate": rate, "format": line_format(bits, parity, stop)}


class Gadget:
    """One USB device in configfs, on one dummy UDC; every event and request goes to its log."""

    def __init__(self, name, udc, log_path):
        self.udc = udc
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.gadget = os.path.join(GADGETS, name)

    def log(self, **entry):
        entry["t"] = round(time.time(), 4)
        with self.log_lock, open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def make_device(self, vendor, product, bcd_device, device_class, strings, function):
        """The device descriptor's fields and strings, and one configuration holding `function`
        (a configfs function name such as acm.usb0); its folder is returned."""
        g = self.gadget
        os.makedirs(g, exist_ok=True)
        write_file(f"{g}/idVendor", f"0x{vendor:04x}")
        write_file(f"{g}/idProduct", f"0x{product:04x}")
        write_file(f"{g}/bcdDevice", f"0x{bcd_device:04x}")
        write_file(f"{g}/bDeviceClass", f"0x{device_class:02x}")
        os.makedirs(f"{g}/strings/0x409", exist_ok=True)
        for name, text in strings.items():
            write_file(f"{g}/strings/0x409/{name}", text)
        os.makedirs(f"{g}/configs/c.1", exist_ok=True)
        write_file(f"{g}/configs/c.1/MaxPower", "100")
        folder = f"{g}/functions/{function}"
        os.makedirs(folder, exist_ok=True)
        if not os.path.islink(f"{g}/configs/c.1/{function}"):
            os.symlink(folder, f"{g}/configs/c.1/{function}")
        return folder

    def plug(self):
        write_file(f"{self.gadget}/UDC", self.udc)
        self.log(event="plug", udc=self.udc)

    def unplug(self):
        write_file(f"{self.gadget}/UDC", "\n")
        self.log(event="unplug")
