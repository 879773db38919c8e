#!/usr/bin/python3
"""The built program on the kernel's own serial drivers, in a virtual machine.

Boots Debian's kernel in QEMU (KVM where it runs a guest, else TCG) with a 16550 UART
(/dev/ttyS1, the 8250 driver) and QEMU's FTDI USB serial adapter (/dev/ttyUSB0, ftdi_sio), and
in the guest emulated USB adapters on their own drivers (adapter_lines.py: CDC-ACM, CH340,
CP2102, PL2303). It runs the build tree's tellvane in the guest under Xvfb, and checks from
outside what the devices were told and what the program shows: the rate the driver programmed,
the modem lines, a reception, line errors, the adapter pulled out and put back, exclusive use,
a 16550 node with no UART, and the Com numbers adapters get by themselves with no port directory
(automatic_numbers.py). One boot serves every case; every wait has a deadline and an
alarm bounds the whole run.
"""

import argparse
import os
import re
import shutil
import signal
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accelerator  # noqa: E402
import guest_image  # noqa: E402
from adapter_lines import ADAPTERS, CE_WORDS, ERROR_WORDS, Adapter, last_state, modem_lines_after  # noqa: E402
from automatic_numbers import AutomaticNumbers  # noqa: E402
from virtual_machine import GuestError, VirtualMachine, end_with_parent  # noqa: E402

RATES = [9600, 19200, 38400, 57600, 115200]
DASH = " \u2014 "
NO_UART = "no UART answers at that port"
PORTS = "/tmp/ports"  # in the guest
TRACE = "/run/results/trace.txt"  # in the guest; the lane's share, read here as well
NOBODY = 65534
FTDI_CLOCK = 24_000_000
HERE = os.path.dirname(os.path.abspath(__file__))
READ = re.compile(r"ReadFile\([^)]*\) -> TRUE; read 1: ([0-9a-f]{2})")


class Failure(Exception):
    pass


def wait_for_value(look, timeout):
    """The first value `look` gives that is not None, within `timeout` seconds; None after it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = look()
        if value is not None:
            return value
        time.sleep(0.5)
    return None


def expect(condition, message):
    if not condition:
        raise Failure(message)


STARTED = time.monotonic()


def say(text):
    print(f"drivers: {time.monotonic() - STARTED:6.1f}  {text}", flush=True)


class SerialLine:
    """One of the guest's lines: its port, its device and how this machine reaches it."""

    def __init__(self, name, port, device, host, can_unplug, vm, description=None):
        self.name = name
        self.port = port
        self.device = device
        self.host = host
        self.can_unplug = can_unplug
        self.vm = vm
        self.description = description

    def send(self, data):
        self.host.send(data)

    def unplug(self):
        self.vm.unplug_usb()

    def plug(self):
        self.vm.plug_usb()


class Lane:
    def __init__(self, vm, shared):
        self.vm = vm
        self.shared = shared
        self.lines = [
            SerialLine("16550", "Com1", "/dev/ttyS1", vm.uart, can_unplug=False, vm=vm),
            SerialLine("FTDI", "Com2", "/dev/ttyUSB0", vm.usb, can_unplug=True, vm=vm, description="QEMU USB SERIAL"),
        ]
        self.adapters = ADAPTERS
        for adapter in self.adapters:
            adapter.vm = vm
            adapter.shared = shared
        self.figures = []
        self.raises = {}
        self.unplugged_once = False

    # Means -------------------------------------------------------------------------------------

    def sh(self, command, timeout=30, user=None, check=True):
        result = self.vm.call("sh", timeout=timeout, command=command, user=user)
        if check and result["status"] != 0:
            raise Failure(f"in the guest, {command!r} ended with {result['status']}:\n{result['out']}{result['err']}")
        return result

    def list_ports(self):
        return self.sh(f"TELLVANE_PORTS_DIR={PORTS} {self.binary} --list-ports")["out"]

    def port_line(self, listing, port):
        for line in listing.splitlines():
            if line.startswith(port + "  "):
                return line
        raise Failure(f"--list-ports shows no {port}:\n{listing}")

    def trace_text(self):
        with open(os.path.join(self.shared, "trace.txt"), errors="replace") as trace:
            return trace.read()

    def trace_since(self, before, condition, timeout=20):
        """What the trace gained after `before`, once `condition` holds of it or the time is up.
        A thread of the program writes the trace, over the guest's share: it may be behind the
        window, which shows a byte as soon as it is read."""
        deadline = time.monotonic() + timeout
        while True:
            gained = self.trace_text()[len(before):]
            if condition(gained) or time.monotonic() > deadline:
                return gained
            time.sleep(0.05)

    def start(self, line, rate):
        self.vm.call("select", control="port", item=line.port)
        self.vm.call("select", control="baud", item=f"Baud Rate = {rate}")
        self.vm.call("click", name="Start")
        self.vm.call("wait_status", text="Start worker Thread")
        self.vm.call("wait_buttons", state="busy")

    def stop(self):
        self.vm.call("click", name="Stop")
        self.vm.call("wait_buttons", state="idle")

    def receive(self, line, data, **how):
        line.send(data, **how)
        self.vm.call("wait_status", text=f"InChar = {data[-1]:x}")

    def grant_everyone(self):
        # devtmpfs makes the nodes root's alone; a second opener that is refused must be refused
        # for being second, not for its rights.
        self.sh("chmod 0666 " + " ".join(line.device for line in self.lines))

    def plug_in_adapters(self):
        """Starts the emulators, one gadget on each dummy bus, and finds the node each driver made."""
        chips = " ".join(f"{adapter.module}@{adapter.udc}" for adapter in self.adapters)
        self.sh(f"cd {HERE}/adapters && (python3 emulate.py /run/results {chips} > /run/results/emulate.out 2>&1 &)")
        ready = self.sh("i=0; until grep -q '^emulate: ready' /run/results/emulate.out; do i=$((i+1)); "
                        "[ $i -lt 300 ] || exit 1; sleep 0.05; done", timeout=30, check=False)
        if ready["status"] != 0:
            said = self.vm.call("read", path="/run/results/emulate.out")
            raise Failure(f"the adapters' emulator did not start:\n{said}")
        for adapter in self.adapters:
            adapter.device = self.node_of(adapter)
            say(f"{adapter.name}: {adapter.driver} made {adapter.device}")

    def node_of(self, adapter):
        """The tty the driver made for the adapter's bus (dummy_udc.N is joined to dummy_hcd.N)."""
        bus = adapter.udc.replace("dummy_udc", "dummy_hcd")
        found = self.sh(f"i=0; while [ $i -lt 300 ]; do for t in /sys/class/tty/ttyACM* /sys/class/tty/ttyUSB*; do "
                        f"case $(readlink -f $t/device) in */{bus}/*) [ -c /dev/${{t##*/}} ] && "
                        f"echo /dev/${{t##*/}} && exit 0;; esac; done; i=$((i+1)); sleep 0.05; done; "
                        f"cat /run/results/emulate.out; exit 1", timeout=30, check=False)
        if found["status"] != 0:
            raise Failure(f"{adapter.name}: no tty appeared on {bus} within 15 s:\n{found['out']}")
        return found["out"].split()[0]

    # Cases -------------------------------------------------------------------------------------

    def check_listing_before(self):
        listing = self.list_ports()
        print(listing)
        for line in self.lines:
            if self.mapped_from_start(line):
                self.check_listed(line, listing)
        com3 = self.port_line(listing, "Com3")
        expect(NO_UART in com3 and "may be opened" not in com3 and "free" not in com3,
               f"the 16550 node with no UART is listed as {com3!r}")
        say(f"--list-ports: {com3}")

    def mapped_from_start(self, line):
        """Six ports are listed: the adapters that come last take the ports of the FTDI and of the
        node with no UART once those are done."""
        return not isinstance(line, Adapter) or line.port not in ("Com2", "Com3")

    def check_listed(self, line, listing):
        """--list-ports maps the port to the line's device, free, and describes an adapter."""
        text = self.port_line(listing, line.port)
        expect(f"{line.device}: serial device, may be opened, free" in text, f"{line.name}: {text!r}")
        self.check_description(line, listing)

    def check_description(self, line, listing):
        if line.description:
            found = next((l.strip() for l in listing.splitlines() if l.startswith(f"  {line.device} (")), "")
            expect(found.startswith(f"{line.device} ({line.description}") and found.endswith(f": is {line.port}"),
                   f"{line.name}: --list-ports describes {line.device} as {found!r}, not by "
                   f"{line.description!r}")

    def check_no_uart(self):
        """ttyS3 opens, but nothing answers: the list, its tooltip and Start's cause line say so."""
        expected = "/dev/ttyS3" + DASH + NO_UART
        seen = self.vm.call("port_descriptions", tooltip_of="Com3")
        expect(seen["descriptions"].get("Com3") == expected,
               f"Com3 is described as {seen['descriptions'].get('Com3')!r}, not {expected!r}")
        expect(seen["tooltip"] == expected, f"Com3's tooltip reads {seen['tooltip']!r}, not {expected!r}")
        for line in self.lines:
            if line.description and self.mapped_from_start(line):
                usb = seen["descriptions"].get(line.port, "")
                expect(usb.startswith(f"{line.device} ({line.description}"),
                       f"{line.name} is described in the port list as {usb!r}")
                say(f"port list: {line.port} {usb!r}")
        say(f"port list: Com3 {expected!r}")
        self.vm.call("select", control="port", item="Com3")
        self.vm.call("click", name="Start")
        box = self.vm.call("message_box")
        cause = "/dev/ttyS3: " + NO_UART
        expect(any(cause in text for text in box["texts"]), f"Start on Com3 showed {box}, without {cause!r}")
        self.vm.call("wait_buttons", state="idle")
        say(f"Start on Com3: {box['texts']}")

    def check_rate_and_lines(self, line, rate, byte):
        """After Start: what the driver told the device, and a byte received."""
        mark = self.vm.trace.mark()
        logged = len(line.log()) if isinstance(line, Adapter) else 0
        self.start(line, rate)
        if isinstance(line, Adapter):
            shown = self.chip_settings(line, rate, logged)
        elif line.name == "16550":
            # The device's own account of the divisor and line format the driver programmed.
            settings = self.vm.trace.wait(
                f"the 16550 programmed at {rate}",
                lambda l: l if f"serial_update_parameters baudrate={rate} " in l else None, 10, mark)
            last = self.vm.trace_after(mark, "serial_update_parameters")[-1][1]
            expect(last == f"baudrate={rate} parity='N' data=8 stop=1", f"the 16550 was left at {last!r}")
            # The 8250 driver's view of the modem lines, read without opening the port.
            proc = self.vm.call("read", path="/proc/tty/driver/serial")
            uart = next((l for l in proc.splitlines() if l.startswith("1: ")), "")
            expect("uart:16550A" in uart, f"/proc/tty/driver/serial shows ttyS1 as {uart!r}")
            expect("DTR" not in uart and "RTS" not in uart, f"DTR or RTS is on after Start: {uart!r}")
            shown = f"{settings.split('serial_update_parameters ')[1]}; {uart.split()[-1]}"
        else:
            # The chip divides 24 MHz by a number of eighths: the rate nearest the one asked for.
            real = FTDI_CLOCK // round(FTDI_CLOCK / rate)
            self.vm.trace.wait(f"the FTDI set to {real} for {rate}",
                               lambda l: l if "usb_serial_set_baud" in l and l.endswith(f"baud rate {real}") else None,
                               10, mark)
            bauds = self.vm.trace_after(mark, "usb_serial_set_baud")
            expect(bauds[-1][1].endswith(f"baud rate {real}"), f"the FTDI was left at {bauds[-1][1]!r}")
            data = self.vm.trace_after(mark, "usb_serial_set_data")
            expect(data and data[-1][1].endswith("parity N, data bits 8, stop bits 1"),
                   f"the FTDI's line format: {data[-1][1] if data else 'never set'}")
            dtr, rts, raised = self.ftdi_modem_lines(mark)
            expect(not dtr and not rts, f"after Start the FTDI has DTR {dtr}, RTS {rts}")
            if raised is not None:
                self.figures.append(raised)
            shown = f"{real} baud (the chip's nearest to {rate}), 8N1, DTR and RTS off" + \
                (f" (raised by the kernel's open for {raised * 1000:.0f} ms)" if raised is not None else "")
        self.receive(line, bytes([byte]))
        say(f"{line.name} at {rate}: {shown}; received {byte:02x}")

    def chip_settings(self, line, rate, logged):
        """The chip's own account, from its emulator's log, of what its driver told it at Start."""
        real = line.chip_rate(rate)
        deadline = time.monotonic() + 10
        while True:
            entries = line.log()[logged:]
            state = last_state(entries)
            dtr, rts, raised, held = modem_lines_after(entries)
            if (state.get("rate") == real and state.get("format") == "8N1" and not dtr and not rts) or \
                    time.monotonic() > deadline:
                break
            time.sleep(0.05)
        expect(state.get("rate") == real, f"{line.name}: the chip was left at {state.get('rate')} baud for {rate} "
                                          f"(expected {real})")
        expect(state.get("format") == "8N1", f"{line.name}: the chip's line format is {state.get('format')}")
        expect(not dtr and not rts, f"{line.name}: after Start the chip has DTR {dtr}, RTS {rts}")
        if raised is not None:
            self.raises.setdefault(line.name, (raised, []))[1].append(held)
        return f"{real} baud{' (the chip' + chr(39) + 's nearest to ' + str(rate) + ')' if real != rate else ''}, " \
               f"8N1, DTR and RTS off" + (f" (raised at open by {raised!r} for {held * 1000:.0f} ms)" if raised else "")

    def ftdi_modem_lines(self, mark):
        """DTR and RTS as the adapter's modem-control requests left them, and how long the
        kernel's open held them raised before the program lowered them (None if it did not)."""
        dtr = rts = False
        raised_at = raised = None
        for when, text in self.vm.trace_after(mark, "usb_serial_handle_control"):
            match = re.search(r"got control 0x([0-9a-f]+), value 0x([0-9a-f]+)", text)
            if not match or int(match.group(1), 16) != 0x4001:  # FTDI_SIO_SET_MODEM_CTRL
                continue
            value = int(match.group(2), 16)
            if value & 0x100:
                dtr = bool(value & 1)
            if value & 0x200:
                rts = bool(value & 2)
            if (dtr or rts) and raised_at is None:
                raised_at = when
            if not dtr and not rts and raised_at is not None and raised is None and when is not None:
                raised = when - raised_at
        return dtr, rts, raised

    def check_exclusive(self, line, pid):
        """While the program holds the line, an ordinary user's open is refused and
        --list-ports names the holder."""
        opener = ("python3 -c 'import os, sys\n"
                  "try:\n"
                  f"    os.open(\"{line.device}\", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                  "except OSError as error:\n"
                  "    sys.exit(error.strerror)\n"
                  "print(\"opened\")'")
        second = self.sh(opener, user=NOBODY, check=False)
        expect(second["status"] != 0 and "Device or resource busy" in second["err"],
               f"{line.name}: a second opener (not root) got {second}")
        listing = self.list_ports()
        held = self.port_line(listing, line.port)
        expect(f"also open in tellvane (pid {pid})" in held, f"{line.name}: --list-ports shows {held!r}")
        self.check_description(line, listing)
        say(f"{line.name}: second opener refused ({second['err'].strip()}); {held}")

    def check_burst(self, line, size=256, **how):
        """A burst shown whole and in order: the trace's reads are the bytes sent, and no line
        error was told for them."""
        burst = bytes(range(256)) * (size // 256)
        before = self.trace_text()
        self.receive(line, burst, **how)
        gained = self.trace_since(before, lambda text: len(READ.findall(text)) >= len(burst))
        got = bytes(int(r, 16) for r in READ.findall(gained))
        expect(got == burst, f"{line.name}: the trace read {len(got)} bytes of the {size} sent, "
                             f"first difference at {next((i for i, (a, b) in enumerate(zip(got, burst)) if a != b), len(got))}")
        invented = [text for text in gained.splitlines() if any(word in text for word in CE_WORDS)]
        expect(not invented, f"{line.name}: line errors told for a clean burst: {invented[:3]}")
        say(f"{line.name}: a {size}-byte burst read whole and in order" + (" (a zero-length packet after it)"
                                                                             if how.get("zlp") else ""))

    def check_line_errors(self, line):
        """Each line error the driver can tell, made by the chip: the bytes the program shows, and
        ClearCommError telling that error once and nothing else."""
        for index, kind in enumerate(line.errors):
            trailer = 0x71 + index
            before = self.trace_text()
            shown = line.line_error(kind, 0x61 + index)
            line.send(bytes([trailer]))
            self.vm.call("wait_status", text=f"InChar = {trailer:x}")
            gained = self.trace_since(before, lambda text: f"read 1: {trailer:02x}" in text)
            got = bytes(int(r, 16) for r in READ.findall(gained))
            expect(got == shown + bytes([trailer]), f"{line.name}, {kind}: the program read {got.hex(' ')}, "
                                                    f"not {(shown + bytes([trailer])).hex(' ')}")
            told = [text.strip() for text in gained.splitlines() if any(word in text for word in CE_WORDS)]
            word = ERROR_WORDS[kind]
            expect(len(told) == 1 and word in told[0] and all(w == word or w not in told[0] for w in CE_WORDS),
                   f"{line.name}, {kind}: ClearCommError told {told or 'no line error'}, not {word} once")
            say(f"{line.name}: {kind} -> read {got.hex(' ')}; {told[0]}")

    def check_break(self, line):
        """A break from the host: the driver's counter, then CE_BREAK once in the trace."""
        before = self.trace_text()
        line.host.send_break()
        # The 8250 driver passes a break on as one NUL byte.
        self.vm.call("wait_status", text="InChar = 0")
        # The status query that reports the break comes before the text of its byte.
        after = self.trace_since(before, lambda gained: '"InChar = 0")' in gained)
        breaks = [l for l in after.splitlines() if "CE_BREAK" in l]
        expect(len(breaks) == 1, f"{line.name}: a break gave {len(breaks)} lines with CE_BREAK:\n" + "\n".join(breaks))
        say(f"{line.name}: break -> {breaks[0].strip()}")
        # The line view (--view): the burst before it in frames with their times, the break in its place
        # beside the NUL byte the driver passes on for it.
        def view_shows_break():
            rows = self.vm.call("view_rows", last=24)
            return rows if any("line error: break" in row for row in rows) else None
        rows = wait_for_value(view_shows_break, 20)
        expect(rows is not None, f"{line.name}: the line view shows no break")
        at = max(i for i, row in enumerate(rows) if "line error: break" in row)
        shown = bytes.fromhex("".join(row.split(", hex ", 1)[1].rsplit(", text ", 1)[0]
                                      for row in rows[:at] if ", hex " in row))
        expect(shown.rstrip(b"\0").endswith(bytes(range(192, 256))),
               f"{line.name}: the burst's last bytes are not before the break:\n" + "\n".join(rows))
        expect(any(", hex 00, text ." in row for row in rows[max(0, at - 1):at + 2]),
               f"{line.name}: the break's NUL byte is not beside the break:\n" + "\n".join(rows))
        self.vm.call("screenshot", name=f"view-{line.name}")
        say(f"{line.name}: the line view: " + " | ".join(rows[max(0, at - 2):at + 2]))

    def check_unplug(self, line, pid):
        """The adapter pulled out mid-reception, then put back: no restart needed."""
        line.unplug()
        self.vm.call("wait_status", text="Com Port Disconnected")
        if not self.unplugged_once:
            self.vm.call("screenshot", name="disconnected")
            self.unplugged_once = True
        before = self.vm.call("cpu_ms")
        started = time.monotonic()
        # A measuring window, not a wait for something: a program spinning on the dead line shows here.
        time.sleep(1)
        spent = self.vm.call("cpu_ms") - before
        window = time.monotonic() - started
        expect(spent <= 50, f"{line.name}: unplugged, the program spent {spent} ms of CPU in {window:.1f} s")
        self.stop()
        say(f"{line.name}: unplugged -> 'Com Port Disconnected', {spent} ms CPU in {window:.1f} s, Stop -> idle")

        line.plug()
        self.sh(f"i=0; until [ -c {line.device} ]; do i=$((i+1)); [ $i -lt 200 ] || exit 1; sleep 0.05; done",
                timeout=20)
        self.grant_everyone()
        back = self.port_line(self.list_ports(), line.port)
        expect(f"{line.device}: serial device, may be opened, free" in back, f"after replug: {back!r}")
        # The adapters' port list and tooltip are looked at once, at the end (check_adapter_list).
        shown = ""
        if not isinstance(line, Adapter):
            seen = self.vm.call("port_descriptions", tooltip_of=line.port)
            expect(seen["tooltip"].startswith(f"{line.device} ({line.description}"),
                   f"{line.name}: after replug the tooltip reads {seen['tooltip']!r}")
            shown = f"; tooltip {seen['tooltip']!r}"
        self.start(line, RATES[0])
        self.receive(line, b"\x52")
        self.stop()
        say(f"{line.name}: replugged -> {back}{shown}; Start received again")

    def run_rows(self, line, pid):
        """Every case of one line, in its order: a rate at a time, then the rest at the last."""
        if isinstance(line, Adapter):
            self.sh(f"ln -sfn {line.device} {PORTS}/{line.port.lower()}")
            if not line.full_rows:
                return self.run_error_rows(line)
        for index, rate in enumerate(RATES):
            self.check_rate_and_lines(line, rate, 0x41 + index)
            if index == 0:
                self.check_exclusive(line, pid)
            if index < len(RATES) - 1:
                self.stop()
        self.check_burst(line)
        self.vm.call("screenshot", name=f"receiving-{line.name}")
        if isinstance(line, Adapter):
            if line.full_packet:
                self.check_burst(line, 512, zlp=True)
            if line.errors:
                self.check_line_errors(line)
            else:
                say(f"{line.name}: no line error checked: {line.driver} tells none")
        elif line.name == "16550":
            self.check_break(line)
        else:
            # QEMU's adapter sends a break as a status-only packet, and ftdi_sio counts a
            # break only in a packet that carries data: no break reaches its counter.
            say(f"{line.name}: break not checked: QEMU's FTDI adapter delivers none to the driver")
        if line.can_unplug:
            self.check_unplug(line, pid)
        else:
            self.stop()

    def run_error_rows(self, line):
        """A device that is there for what it sends: one Start, bursts and its line errors."""
        self.check_listed(line, self.list_ports())
        self.check_rate_and_lines(line, RATES[-1], 0x45)
        self.check_burst(line)
        if line.full_packet:
            self.check_burst(line, 512, zlp=True)
        self.check_line_errors(line)
        self.stop()

    def check_adapter_list(self):
        """Each adapter as the port list and its tooltip describe it, all mapped by now."""
        last = self.adapters[-1]
        seen = self.vm.call("port_descriptions", tooltip_of=last.port)
        for adapter in self.adapters:
            shown = seen["descriptions"].get(adapter.port, "")
            expect(shown.startswith(f"{adapter.device} ({adapter.description}"),
                   f"{adapter.name} is described in the port list as {shown!r}")
            say(f"port list: {adapter.port} {shown!r}")
        expect(seen["tooltip"].startswith(f"{last.device} ({last.description}"),
               f"{last.name}: its tooltip reads {seen['tooltip']!r}")
        say(f"tooltip of {last.port}: {seen['tooltip']!r}")

    def recover(self):
        """After a failed case: the dialog idle again, so that the next line's cases can run."""
        try:
            self.vm.call("wait_buttons", state="idle", timeout=2)
        except GuestError:
            try:
                self.stop()
            except GuestError as error:
                say(f"the dialog did not come back to idle: {error}")

    # The run -----------------------------------------------------------------------------------

    def run(self, binary):
        self.binary = binary
        self.plug_in_adapters()
        self.lines += self.adapters
        # Seven lines for six numbers: the lane maps each port itself, and the adapters take their
        # turns on the numbers (mapped_from_start), so the automatic numbers are off.
        self.sh(f"mkdir -p {PORTS} && touch {PORTS}/noauto && ln -s /dev/ttyS1 {PORTS}/com1 && "
                f"ln -s /dev/ttyUSB0 {PORTS}/com2 && "
                f"ln -s /dev/ttyS3 {PORTS}/com3 && " +
                " && ".join(f"ln -s {a.device} {PORTS}/{a.port.lower()}" for a in self.adapters
                            if self.mapped_from_start(a)))
        self.grant_everyone()
        self.check_listing_before()

        self.vm.call("session")
        launched = self.vm.call("launch", timeout=60, arguments=[binary, f"--trace={TRACE}", "--view"],
                                environment={"TELLVANE_PORTS_DIR": PORTS})
        pid = launched["pid"]
        say(f"the window appeared {launched['seconds']} s after launch")

        self.check_no_uart()
        # A line whose cases fail is told and the next line's run all the same: a fault in one
        # driver's path shows as that driver's rows alone.
        failed = []
        for line in self.lines:
            try:
                self.run_rows(line, pid)
            except (Failure, GuestError) as failure:
                failed.append(f"{line.name}: {failure}")
                say(f"FAILED {line.name}: {failure}")
                self.recover()
        try:
            self.check_adapter_list()
        except (Failure, GuestError) as failure:
            failed.append(f"the port list: {failure}")

        self.vm.call("key", key="Escape")
        ended = self.vm.call("wait_exit", timeout=30)
        expect(ended["status"] == 0, f"after Esc the program exited with {ended['status']}:\n{ended['output']}")
        expect("/dev/ttyS3: " + NO_UART in ended["output"],
               f"the no-UART cause line is not on standard error:\n{ended['output']}")
        trace = self.trace_text()
        expect("InChar = 52" in trace, "the trace shows no status text of the reception after the replug")
        say("Esc -> exit status 0; the trace file shows the receptions")

        # Last, as on a new user's machine: no port directory, and numbers given by themselves.
        try:
            self.run_automatic_rows()
        except (Failure, GuestError) as failure:
            failed.append(f"the automatic numbers: {failure}")
            say(f"FAILED the automatic numbers: {failure}")
        if self.figures:
            say("the kernel's open raised the FTDI's DTR and RTS for " +
                ", ".join(f"{f * 1000:.0f}" for f in self.figures) + " ms before the program lowered them")
        for name, (raised, held) in self.raises.items():
            say(f"{name}: the kernel's open raised DTR and RTS ({raised!r}) for " +
                ", ".join(f"{h * 1000:.0f}" if h is not None else "?" for h in held) + " ms")
        expect(not failed, f"{len(failed)} of the lane's parts failed:\n" + "\n".join(failed))

    def run_automatic_rows(self):
        named = {adapter.name: adapter for adapter in self.adapters}
        rows = AutomaticNumbers(self, named["CDC-ACM"], named["CH340"], named["CP2102"], say, expect)
        rows.run([line for line in self.lines if line.can_unplug and line not in
                  (rows.board, rows.first, rows.second)])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--work", required=True, help="folder for the guest's share, its logs and screenshots")
    parser.add_argument("--cache", required=True, help="folder that keeps the kernel between runs")
    parser.add_argument("--keep", action="append", default=[],
                        help="a folder the guest must see (the checkout, the build tree)")
    parser.add_argument("--limit", type=int, default=420, help="seconds the run may take once the guest is prepared")
    parser.add_argument("--cpus", type=int, default=1, help="the guest's processors")
    parser.add_argument("--qemu", default="qemu-system-x86_64", help="QEMU's command (the tests give a stand-in)")
    parser.add_argument("--kvm-device", default="/dev/kvm", help="KVM's device; KVM is tried only where it opens")
    parser.add_argument("--boot-only", action="store_true",
                        help="end once the guest's agent answers (for the tests of the choice of accelerator)")
    arguments = parser.parse_args()
    if shutil.which("qemu-system-x86_64") is None:
        print("drivers: qemu-system-x86_64 is missing; run scripts/install-deps.sh test", file=sys.stderr)
        return 1

    def out_of_time(signum, frame):
        raise Failure(f"the run took longer than {arguments.limit} s")

    signal.signal(signal.SIGALRM, out_of_time)
    shared = os.path.join(arguments.work, "share")
    shutil.rmtree(shared, ignore_errors=True)
    os.makedirs(shared)
    vm = None
    try:
        # Each step of the preparation has a deadline of its own; the first run downloads.
        kernel, initramfs = guest_image.prepare(arguments.cache)
        signal.alarm(arguments.limit)
        started = time.monotonic()
        here = os.path.dirname(os.path.abspath(__file__))
        keep = sorted({os.path.realpath(p) for p in [here, os.path.dirname(arguments.binary), *arguments.keep]})
        choice = accelerator.choose(arguments.qemu, kernel, arguments.kvm_device, preexec_fn=end_with_parent)
        say(choice.say())
        vm = VirtualMachine(kernel, initramfs, shared, keep,
                            f"/usr/bin/python3 {os.path.join(here, 'guest_agent.py')}",
                            os.path.join(arguments.work, "console.log"), choice.name, cpus=arguments.cpus,
                            qemu=arguments.qemu)
        say(f"booting {kernel} with {vm.accelerator.upper()}, {arguments.cpus} processor(s)")
        vm.start()
        say(f"the guest answered {vm.wait_ready(120):.1f} s after QEMU started")
        if not arguments.boot_only:
            Lane(vm, shared).run(os.path.realpath(arguments.binary))
        say(f"passed in {time.monotonic() - started:.1f} s")
        return 0
    except (Failure, GuestError, guest_image.ImageError) as failure:
        print(f"drivers: FAILED: {failure}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        signal.alarm(0)
        if vm is not None:
            vm.stop()
        print(f"drivers: screenshots and the guest's console in {arguments.work}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
