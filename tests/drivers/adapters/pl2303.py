"""A PL2303 (067b:2303, the TA kind) as the pl2303 driver asks it: vendor register reads and
writes at probe, then CDC-like class requests for the line coding, the modem lines and the break.
The UART state (modem lines, break and errors) goes out on the interrupt endpoint."""

import struct

from gadget import decode_line_coding
from ffs_device import BULK, INTERRUPT, Chip, endpoint, interface

VENDOR_READ, VENDOR_WRITE = 0x01, 0x01
SET_LINE, GET_LINE, SET_CONTROL, BREAK = 0x20, 0x21, 0x22, 0x23
# Byte 8 of the interrupt packet.
DCD, DSR, BREAK_ERROR, FRAME_ERROR, CTS = 0x01, 0x02, 0x04, 0x10, 0x80


def line_coding(rate, stop, parity, bits):
    return struct.pack("<IBBB", rate, stop, parity, bits)


class Pl2303(Chip):
    name = "pl2303"
    vendor, product, bcd_device, device_class = 0x067B, 0x2303, 0x0300, 0x00
    strings = {"manufacturer": "Prolific Technology Inc.", "product": "USB-Serial Controller"}
    interface_name = "PL2303"
    endpoint_files = {"interrupt": 1, "bulk_out": 2, "bulk_in": 3}

    def __init__(self):
        super().__init__()
        self.coding = line_coding(9600, 0, 0, 8)
        self.state = {"rate": None, "format": None, "dtr": False, "rts": False, "break": False}

    def descriptors(self, full_speed):
        return [interface(3, 0xFF, 0x00, 0x00), endpoint(0x81, INTERRUPT, full_speed),
                endpoint(0x02, BULK, full_speed), endpoint(0x83, BULK, full_speed)]

    def answer(self, request_type, request, value, index, data):
        kind = request_type & 0x60
        if kind == 0x40:  # vendor: register reads give 0 (a one-byte answer to 0x8080 makes it a TA)
            return bytes([0]) if request_type & 0x80 else None
        if request == GET_LINE:
            return self.coding
        if request == SET_LINE:
            self.coding = bytes(data[:7])
            self.state.update(decode_line_coding(self.coding))
            return None
        if request == SET_CONTROL:
            self.state.update(dtr=bool(value & 1), rts=bool(value & 2))
            return None
        if request == BREAK:
            self.state["break"] = bool(value)
            return None
        raise ValueError("not a PL2303 request")

    @staticmethod
    def uart_state(bits):
        return bytes(8) + bytes([bits, 0])

    # The UART state with the error bit, then the character: the driver flags the bytes of the
    # next packet, a break turning its character into a NUL. Overrun is queued as a marker the
    # terminal drops, so it is not offered.
    def line_error(self, kind, byte):
        bit = {"break": BREAK_ERROR, "frame": FRAME_ERROR}.get(kind)
        if bit is None:
            return None
        sends = [("interrupt", self.uart_state(DCD | DSR | CTS | bit)), ("bulk_in", bytes([byte])),
                 ("interrupt", self.uart_state(DCD | DSR | CTS))]
        return sends, b"\0" if kind == "break" else bytes([byte])


CHIP = Pl2303
