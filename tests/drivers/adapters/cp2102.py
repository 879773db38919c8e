"""A CP2102 (10c4:ea60) as the cp210x driver asks it: vendor requests to the interface that set the
rate (a 32-bit number), the line format, the modem lines and the event mode, in which the chip
puts line errors in the data behind an escape character."""

import struct

from gadget import line_format
from ffs_device import BULK, Chip, endpoint, interface

IFC_ENABLE, SET_LINE_CTL, SET_BREAK, SET_MHS, SET_BAUDRATE, EMBED_EVENTS = 0x00, 0x03, 0x05, 0x07, 0x1E, 0x15
VENDOR_SPECIFIC, GET_PARTNUM = 0xFF, 0x370B
PART_CP2102 = 0x02
ESCAPE = 0xEC
LSR = {"break": 0x10, "parity": 0x04, "frame": 0x08, "overrun": 0x02}


class Cp2102(Chip):
    name = "cp2102"
    vendor, product, bcd_device, device_class = 0x10C4, 0xEA60, 0x0100, 0x00
    strings = {"manufacturer": "Silicon Labs", "product": "CP2102 USB to UART Bridge Controller",
               "serialnumber": "0001"}
    interface_name = "CP2102 USB to UART Bridge Controller"
    endpoint_files = {"bulk_in": 1, "bulk_out": 2}

    def __init__(self):
        super().__init__()
        self.state = {"rate": None, "format": None, "dtr": False, "rts": False, "break": False, "enabled": False,
                      "event_char": 0}

    def descriptors(self, full_speed):
        return [interface(2, 0xFF, 0x00, 0x00), endpoint(0x81, BULK, full_speed), endpoint(0x01, BULK, full_speed)]

    def answer(self, request_type, request, value, index, data):
        if request == VENDOR_SPECIFIC and value == GET_PARTNUM:
            return bytes([PART_CP2102, 0])  # two bytes when asked for two: the chip has event mode
        if request_type & 0x80:
            return None  # every other read: zeros of the asked length
        if request == IFC_ENABLE:
            self.state["enabled"] = bool(value & 1)
        elif request == SET_BAUDRATE:
            self.state["rate"] = struct.unpack("<I", data[:4])[0]
        elif request == SET_LINE_CTL:
            bits, parity, stop = value >> 8, (value >> 4) & 0xF, value & 0xF
            self.state["format"] = line_format(bits, parity, stop)
        elif request == SET_MHS:
            if value & 0x0100:
                self.state["dtr"] = bool(value & 0x01)
            if value & 0x0200:
                self.state["rts"] = bool(value & 0x02)
        elif request == SET_BREAK:
            self.state["break"] = bool(value)
        elif request == EMBED_EVENTS:
            self.state["event_char"] = value & 0xFF
        return None

    # In event mode a received escape character goes as the escape and 00.
    def received(self, data):
        if self.state["event_char"] != ESCAPE:
            return data
        return data.replace(bytes([ESCAPE]), bytes([ESCAPE, 0]))

    # In event mode: escape, 01, the line status and the character it came with; a break comes
    # with a NUL. Out of it the chip passes the character on and says nothing.
    def line_error(self, kind, byte):
        character = 0 if kind == "break" else byte
        if self.state["event_char"] != ESCAPE:
            return [("bulk_in", bytes([character]))], bytes([character])
        return [("bulk_in", bytes([ESCAPE, 0x01, LSR[kind], character]))], bytes([character])


CHIP = Cp2102
