"""A CH340 (1a86:7523) as the ch341 driver asks it: vendor requests to the device that read the
chip version and modem status and write its registers (rate, line format, break) and modem lines.
Most real ones carry a product string only, no maker and no serial number."""

from ffs_device import BULK, INTERRUPT, Chip, endpoint, interface

READ_VERSION, READ_REG, WRITE_REG, SERIAL_INIT, MODEM_CTRL = 0x5F, 0x95, 0x9A, 0xA1, 0xA4
PRESCALER, DIVISOR, LCR = 0x12, 0x13, 0x18
CLOCK = 48_000_000
DTR, RTS = 0x20, 0x40


class Ch340(Chip):
    name = "ch340"
    vendor, product, bcd_device, device_class = 0x1A86, 0x7523, 0x0264, 0xFF
    strings = {"product": "USB Serial"}
    interface_name = "CH340"
    endpoint_files = {"bulk_in": 1, "bulk_out": 2, "interrupt": 3}

    def __init__(self):
        super().__init__()
        self.registers = {}
        self.state = {"rate": None, "format": None, "dtr": False, "rts": False, "break": False}

    def descriptors(self, full_speed):
        return [interface(3, 0xFF, 0x01, 0x02), endpoint(0x81, BULK, full_speed), endpoint(0x02, BULK, full_speed),
                endpoint(0x83, INTERRUPT, full_speed)]

    def answer(self, request_type, request, value, index, data):
        if request == READ_VERSION:
            return bytes([0x31, 0x00])  # 0x30 and up: one line control register
        if request == READ_REG:
            if value == 0x0706:
                return bytes([0xFF, 0xEE])  # modem status, inverted: nothing asserted
            return bytes([self.registers.get(value & 0xFF, 0), self.registers.get(value >> 8, 0)])
        if request == WRITE_REG:
            self.registers[value & 0xFF] = index & 0xFF
            self.registers[value >> 8] = index >> 8
            self.update()
            return None
        if request == SERIAL_INIT:
            return None
        if request == MODEM_CTRL:
            mcr = ~value & 0xFF
            self.state.update(dtr=bool(mcr & DTR), rts=bool(mcr & RTS))
            return None
        raise ValueError("not a CH340 request")

    def update(self):
        if PRESCALER in self.registers and DIVISOR in self.registers:
            scale = self.registers[PRESCALER]
            ps, fact = scale & 3, (scale >> 2) & 1
            divisor = 0x100 - self.registers[DIVISOR]
            if divisor:
                self.state["rate"] = round(CLOCK / ((1 << (12 - 3 * ps - fact)) * divisor))
        if LCR in self.registers:
            lcr = self.registers[LCR]
            parity = "N"
            if lcr & 0x08:
                parity = ("M" if lcr & 0x10 else "S") if lcr & 0x20 else ("E" if lcr & 0x10 else "O")
            self.state["format"] = f"{5 + (lcr & 3)}{parity}{2 if lcr & 0x04 else 1}"
            # The break is the transmitter switched off with the "no break" bit cleared.
            self.state["break"] = not (self.registers.get(0x05, 1) & 1) and not (lcr & 0x40)


CHIP = Ch340
