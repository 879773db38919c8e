"""A USB device presented through FunctionFS on the guest's dummy host controller, which the
guest's own host-side driver then takes as a plugged-in adapter.

A chip is data (the chip modules): its device descriptor fields and strings, its interface and
endpoints, and a function that answers each control request and says what the request told the
chip. This base makes the gadget in configfs, writes the descriptors, answers ep0, logs every
request with the chip's settings after it, and sends what the lane asks on the IN endpoints.
"""

import os
import struct
import threading

from gadget import Gadget

EVENT_SIZE = 12
BIND, UNBIND, ENABLE, DISABLE, SETUP, SUSPEND, RESUME = range(7)
EVENT_NAMES = ["BIND", "UNBIND", "ENABLE", "DISABLE", "SETUP", "SUSPEND", "RESUME"]
HAS_FS_DESC, HAS_HS_DESC, ALL_CTRL_RECIP = 1, 2, 64
BULK, INTERRUPT = 2, 3


def interface(number_of_endpoints, cls, subclass, protocol):
    return struct.pack("<BBBBBBBBB", 9, 4, 0, 0, number_of_endpoints, cls, subclass, protocol, 1)


def endpoint(address, kind, full_speed):
    """An endpoint at full or high speed: bulk 64/512 bytes, interrupt 16 bytes."""
    size = (64 if full_speed else 512) if kind == BULK else 16
    interval = 0 if kind == BULK else (1 if full_speed else 4)
    return struct.pack("<BBBBHB", 7, 5, address, kind, size, interval)


class Chip:
    """What a chip module gives: see ch340.py and the others."""

    name = ""
    vendor = product = bcd_device = 0
    device_class = 0
    strings = {}  # manufacturer, product, serialnumber as a real one has them; absent ones left out
    interface_name = ""

    def descriptors(self, full_speed):
        raise NotImplementedError

    # The IN endpoints by role, numbered as FunctionFS names the files: ep1.. in the order the
    # endpoints first appear in the descriptors.
    endpoint_files = {}

    def received(self, data):
        """The bulk-IN bytes that carry `data` received from the line."""
        return data

    def line_error(self, kind, byte):
        """How the chip tells a line error of `kind` (break, frame, parity, overrun) on `byte`:
        the transfers it makes as (endpoint role, bytes), and the bytes a reader of the
        terminal then gets (marks taken out). None when the chip cannot tell that kind."""
        return None

    def answer(self, request_type, request, value, index, data):
        """The reply to an IN request (bytes), or None for an OUT request, and updates
        self.state from what the request told the chip."""
        raise NotImplementedError

    def __init__(self):
        self.state = {}


class FunctionFsDevice(Gadget):
    def __init__(self, chip, udc, log_path):
        super().__init__(chip.name, udc, log_path)
        self.chip = chip
        self.mount = f"/dev/ffs-{chip.name}"
        self.endpoints = {}

    def make_gadget(self):
        chip = self.chip
        self.make_device(chip.vendor, chip.product, chip.bcd_device, chip.device_class, chip.strings,
                         f"ffs.{chip.name}")
        os.makedirs(self.mount, exist_ok=True)
        if os.system(f"mount -t functionfs {chip.name} {self.mount}") != 0:
            raise OSError(f"cannot mount FunctionFS {chip.name} on {self.mount}")
        self.ep0 = os.open(f"{self.mount}/ep0", os.O_RDWR)
        fs = chip.descriptors(full_speed=True)
        hs = chip.descriptors(full_speed=False)
        body = struct.pack("<II", len(fs), len(hs)) + b"".join(fs) + b"".join(hs)
        flags = HAS_FS_DESC | HAS_HS_DESC | ALL_CTRL_RECIP
        os.write(self.ep0, struct.pack("<III", 3, 12 + len(body), flags) + body)
        text = chip.interface_name.encode() + b"\0"
        os.write(self.ep0, struct.pack("<IIIIH", 2, 18 + len(text), 1, 1, 0x0409) + text)
        for role, number in chip.endpoint_files.items():
            self.endpoints[role] = os.open(f"{self.mount}/ep{number}", os.O_RDWR)
        threading.Thread(target=self.serve_ep0, daemon=True).start()

    # ep0 -----------------------------------------------------------------------------------------

    def serve_ep0(self):
        while True:
            events = os.read(self.ep0, EVENT_SIZE * 4)
            for at in range(0, len(events) - EVENT_SIZE + 1, EVENT_SIZE):
                kind = events[at + 8]
                if kind != SETUP:
                    self.log(event=EVENT_NAMES[kind] if kind < len(EVENT_NAMES) else kind)
                    continue
                self.setup(*struct.unpack("<BBHHH", events[at:at + 8]))

    def setup(self, request_type, request, value, index, length):
        incoming = request_type & 0x80
        data = b""
        if not incoming and length:
            data = os.read(self.ep0, length)
        try:
            reply = self.chip.answer(request_type, request, value, index, data)
        except Exception as error:  # an unknown request is stalled, as a chip does
            self.log(request=f"{request_type:02x} {request:02x} {value:04x} {index:04x} {length}",
                     data=data.hex(), stalled=str(error))
            self.stall(incoming)
            return
        if incoming:
            reply = (reply or b"\0" * length)[:length]
            os.write(self.ep0, reply)
        elif not length:
            os.read(self.ep0, 0)  # the status stage
        self.log(request=f"{request_type:02x} {request:02x} {value:04x} {index:04x} {length}",
                 data=(reply if incoming else data).hex(), state=dict(self.chip.state))

    def stall(self, incoming):
        try:
            if incoming:
                os.read(self.ep0, 0)
            else:
                os.write(self.ep0, b"")
        except OSError:
            pass  # the stall is told as an error; the request is over

    # Data ----------------------------------------------------------------------------------------

    def send(self, role, data):
        """Writes to an IN endpoint; FunctionFS returns once the host took the transfer."""
        os.write(self.endpoints[role], data)
        self.log(sent=role, data=data.hex()[:64], length=len(data))
