"""A board with native USB speaking CDC-ACM (2341:0043), made in user space so that it can send
SERIAL_STATE notifications, which carry line errors. FunctionFS takes no CDC functional
descriptors, so the board is one interface with all three endpoints: cdc-acm takes that as a
device with a combined interface, given some extra descriptor after the first endpoint."""

import struct

from gadget import decode_line_coding
from ffs_device import BULK, INTERRUPT, Chip, endpoint, interface

SET_LINE_CODING, GET_LINE_CODING, SET_CONTROL_LINE_STATE, SEND_BREAK = 0x20, 0x21, 0x22, 0x23
OTG = bytes([3, 9, 0])
# SERIAL_STATE bits.
DCD, DSR, BREAK_ERROR, FRAMING, PARITY_ERROR, OVERRUN = 0x01, 0x02, 0x04, 0x10, 0x20, 0x40


class CdcAcm(Chip):
    name = "acm"
    vendor, product, bcd_device, device_class = 0x2341, 0x0043, 0x0001, 0x02
    strings = {"manufacturer": "Arduino (www.arduino.cc)", "product": "Arduino Uno",
               "serialnumber": "75833353934351B05290"}
    interface_name = "CDC ACM"
    endpoint_files = {"interrupt": 1, "bulk_in": 2, "bulk_out": 3}

    def __init__(self):
        super().__init__()
        self.coding = struct.pack("<IBBB", 9600, 0, 0, 8)
        self.state = {"rate": None, "format": None, "dtr": False, "rts": False}

    def descriptors(self, full_speed):
        return [interface(3, 0x02, 0x02, 0x01), endpoint(0x83, INTERRUPT, full_speed), OTG,
                endpoint(0x81, BULK, full_speed), endpoint(0x02, BULK, full_speed)]

    def answer(self, request_type, request, value, index, data):
        if request == GET_LINE_CODING:
            return self.coding
        if request == SET_LINE_CODING:
            self.coding = bytes(data[:7])
            self.state.update(decode_line_coding(self.coding))
            return None
        if request == SET_CONTROL_LINE_STATE:
            self.state.update(dtr=bool(value & 1), rts=bool(value & 2))
            return None
        if request == SEND_BREAK:
            return None
        raise ValueError("not a CDC-ACM request")

    @staticmethod
    def serial_state(bits):
        return struct.pack("<BBHHHH", 0xA1, 0x20, 0, 0, 2, bits)

    # The error rides a notification of its own, with carrier and DSR kept up (a carrier that fell
    # would hang the line up); cdc-acm counts it and, for a break only, queues a NUL.
    def line_error(self, kind, byte):
        bit = {"break": BREAK_ERROR, "frame": FRAMING, "parity": PARITY_ERROR, "overrun": OVERRUN}[kind]
        sends = [("interrupt", self.serial_state(DCD | DSR | bit)), ("interrupt", self.serial_state(DCD | DSR)),
                 ("bulk_in", bytes([byte]))]
        return sends, (b"\0" if kind == "break" else b"") + bytes([byte])


CHIP = CdcAcm
