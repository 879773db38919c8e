"""The emulated USB adapters of the drivers lane, as rows of one table: each on its own dummy
USB bus, presented by the guest's emulators (adapters/), taken by the kernel's own driver.

What each row says is the chip's and its driver's: the rate the chip is left at for each rate
asked, how it is described, and which line errors the driver can tell. The lane reads the
chip's settings from the emulator's log of the requests it received: the device's own view."""

import json
import os

# The rate a CH340's prescaler and divisor come nearest to (48 MHz divided).
CH340_RATES = {9600: 9615, 19200: 19231, 38400: 38462, 57600: 57692, 115200: 115385}
CE_WORDS = ("CE_RXOVER", "CE_OVERRUN", "CE_RXPARITY", "CE_FRAME", "CE_BREAK")
ERROR_WORDS = {"break": "CE_BREAK", "frame": "CE_FRAME", "parity": "CE_RXPARITY", "overrun": "CE_OVERRUN"}


class Adapter:
    """One emulated adapter: its chip, its bus, the port the program lists it under."""

    can_unplug = True

    def __init__(self, name, chip, module, driver, port, udc, description, errors=(), rates=None,
                 full_packet=False, full_rows=True):
        self.name = name
        self.chip = chip
        self.module = module
        self.driver = driver
        self.port = port
        self.udc = udc
        self.description = description
        self.errors = errors
        self.rates = rates or {}
        self.full_packet = full_packet
        # False for a device that is there for what it sends alone: one Start, bursts, line errors.
        self.full_rows = full_rows
        self.device = None  # the node the driver made, found once it is plugged in
        self.vm = None
        self.shared = None

    def chip_rate(self, rate):
        return self.rates.get(rate, rate)

    def emulator(self, **request):
        return self.vm.call("adapter", request=dict(request, chip=self.chip), timeout=20)

    def send(self, data, zlp=False):
        self.emulator(op="send", role="bulk_in", hex=data.hex(), zlp=zlp)

    def line_error(self, kind, byte):
        return bytes.fromhex(self.emulator(op="line_error", kind=kind, byte=byte))

    def unplug(self):
        self.emulator(op="unplug")

    def plug(self):
        self.emulator(op="plug")

    def log(self):
        """The emulator's log: every request and event, oldest first."""
        path = os.path.join(self.shared, f"adapter-{self.chip}.log")
        entries = []
        with open(path) as log:
            for line in log:
                if line.endswith("\n"):
                    entries.append(json.loads(line))
        return entries


ADAPTERS = [
    # The kernel's own CDC-ACM gadget function: a board with native USB.
    Adapter("CDC-ACM", "pico", "kernel_acm", "cdc-acm", "Com4", "dummy_udc.0",
            "Raspberry Pi Pico, serial E6605838833E2B27", errors=("break",)),
    Adapter("CH340", "ch340", "ch340", "ch341", "Com5", "dummy_udc.2", "USB Serial", rates=CH340_RATES),
    Adapter("CP2102", "cp2102", "cp2102", "cp210x", "Com6", "dummy_udc.3",
            "Silicon Labs CP2102 USB to UART Bridge Controller, serial 0001", errors=("break", "frame")),
    Adapter("PL2303", "pl2303", "pl2303", "pl2303", "Com3", "dummy_udc.4",
            "Prolific Technology Inc. USB-Serial Controller", errors=("break", "frame")),
    # A CDC-ACM board made in user space, for what f_acm cannot send: every SERIAL_STATE error
    # and a full packet ended by a zero-length one. The same driver's other rows are the above.
    Adapter("CDC-ACM-SERIAL_STATE", "acm", "cdc_acm", "cdc-acm", "Com2", "dummy_udc.1",
            "Arduino (www.arduino.cc) Arduino Uno, serial 75833353934351B05290",
            errors=("break", "frame", "parity", "overrun"), full_packet=True, full_rows=False),
]


def modem_lines_after(entries):
    """DTR and RTS as the chip was last told, the first request that raised either, and how
    long they stayed raised until both were off again (None when not seen)."""
    dtr = rts = False
    raised = raised_at = held = None
    for entry in entries:
        state = entry.get("state")
        if state is None:
            continue
        dtr, rts = state.get("dtr", False), state.get("rts", False)
        if (dtr or rts) and raised is None:
            raised, raised_at = entry["request"], entry["t"]
        if not dtr and not rts and raised_at is not None and held is None:
            held = entry["t"] - raised_at
    return dtr, rts, raised, held


def last_state(entries):
    states = [entry["state"] for entry in entries if "state" in entry]
    return states[-1] if states else {}
