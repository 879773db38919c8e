"""A board whose CDC-ACM is the kernel's own gadget function (f_acm), as a Raspberry Pi Pico
presents itself: the device side is the guest's /dev/ttyGS0, where bytes written are received
by the host and a break sent becomes a SERIAL_STATE notification. f_acm answers the requests
itself, so its log is read off the bus: usbmon's text of the dummy bus the board is on."""

import os
import termios
import threading
import tty

from gadget import Gadget, decode_line_coding

SET_LINE_CODING, SET_CONTROL_LINE_STATE = 0x20, 0x22


class KernelAcmBoard(Gadget):
    name = "pico"
    strings = {"manufacturer": "Raspberry Pi", "product": "Pico", "serialnumber": "E6605838833E2B27"}

    def __init__(self, udc, log_path):
        super().__init__(self.name, udc, log_path)
        self.chip = self
        self.state = {"rate": None, "format": None, "dtr": False, "rts": False}

    def make_gadget(self):
        function = self.make_device(0x2E8A, 0x000A, 0x0100, 0x00, self.strings, "acm.usb0")
        with open(f"{function}/port_num") as number:
            self.device_side = f"/dev/ttyGS{number.read().strip()}"
        self.fd = None
        bus = next(entry for entry in os.listdir(f"/sys/devices/platform/{self.udc.replace('udc', 'hcd')}")
                   if entry.startswith("usb"))
        monitor = open(f"/sys/kernel/debug/usb/usbmon/{bus[3:]}u")
        threading.Thread(target=self.follow_bus, args=(monitor,), daemon=True).start()

    def plug(self):
        super().plug()
        # Held open, raw, while plugged in: f_acm raises the board's DSR and carrier while it is.
        # An unplug hangs it up, so each plug opens it anew.
        if self.fd is not None:
            os.close(self.fd)
        self.fd = os.open(self.device_side, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def follow_bus(self, monitor):
        """Each control request the host sends, from usbmon's submissions ("S Co:... s TYPE REQ
        VALUE INDEX LENGTH LEN = DATA")."""
        for line in monitor:
            words = line.split()
            if len(words) < 10 or words[2] != "S" or not words[3].startswith("C") or words[4] != "s":
                continue
            request_type, request, value, index, length = (int(w, 16) for w in words[5:10])
            data = bytes.fromhex("".join(words[words.index("=") + 1:])) if "=" in words else b""
            if request_type == 0x21 and request == SET_LINE_CODING and len(data) >= 7:
                self.state.update(decode_line_coding(data))
            elif request_type == 0x21 and request == SET_CONTROL_LINE_STATE:
                self.state.update(dtr=bool(value & 1), rts=bool(value & 2))
            self.log(request=f"{request_type:02x} {request:02x} {value:04x} {index:04x} {length}", data=data.hex(),
                     state=dict(self.state))

    def received(self, data):
        return data

    def send(self, role, data):
        if role == "break":
            termios.tcsendbreak(self.fd, 0)
        else:
            os.write(self.fd, data)
            termios.tcdrain(self.fd)
        self.log(sent=role, data=data.hex()[:64], length=len(data))

    # f_acm tells the host of a break only; cdc-acm counts it and queues a NUL.
    def line_error(self, kind, byte):
        if kind != "break":
            return None
        return [("break", b""), ("bulk_in", bytes([byte]))], b"\0" + bytes([byte])


BOARD = KernelAcmBoard
