"""The drivers lane's rows for the automatic Com numbers: a new user's machine, with no port
directory at all, where the adapters plugged in get numbers by themselves and keep them.

They run after the hand-mapped rows, in a configuration folder of their own, with every other
USB line pulled out, so that what is free is known: the guest's ttyS0 and ttyS1 are UARTs and
keep Com1 and Com2, and ttyS2 has none, so the first device plugged in gets Com3."""

FRESH = "/tmp/fresh-config"  # an empty XDG_CONFIG_HOME: the port directory does not exist yet
AUTOMATIC = ", assigned automatically"
RATE = 9600


class AutomaticNumbers:
    def __init__(self, lane, board, first, second, say, expect):
        self.lane = lane
        self.vm = lane.vm
        self.board = board
        # Two adapters on one driver: plugged back in the other order, they swap node names, so a
        # number that followed the node instead of the device would move.
        self.first = first
        self.second = second
        self.say = say
        self.expect = expect

    # Means -------------------------------------------------------------------------------------

    def list_ports(self):
        command = f"env -u TELLVANE_PORTS_DIR XDG_CONFIG_HOME={FRESH} {self.lane.binary} --list-ports"
        return self.lane.sh(command)["out"]

    def number_in_listing(self, listing, adapter):
        """The ComN --list-ports gives the adapter's node, told as given automatically."""
        ends = f" -> {adapter.device}: serial device, may be opened, free; assigned automatically"
        found = [line.split()[0] for line in listing.splitlines() if line.startswith("Com") and line.endswith(ends)]
        self.expect(len(found) == 1,
                    f"{adapter.name}: --list-ports names {adapter.device} under {found or 'no number'}:\n{listing}")
        described = f"  {adapter.device} ({adapter.description}"
        mapped = [line for line in listing.splitlines() if line.startswith(described)]
        self.expect(mapped and mapped[0].endswith(f": is {found[0]}"),
                    f"{adapter.name}: --list-ports describes {adapter.device} as {mapped}, not as {found[0]}")
        return found[0]

    def check_window(self, numbers, shot):
        """The port list names each adapter under its number, and says it was given automatically."""
        last = list(numbers)[-1]
        seen = self.vm.call("port_descriptions", tooltip_of=numbers[last], shot=shot)
        for adapter, port in numbers.items():
            shown = seen["descriptions"].get(port, "")
            self.expect(shown == f"{adapter.device} ({adapter.description}){AUTOMATIC}",
                        f"{adapter.name}: the port list describes {port} as {shown!r}")
            self.say(f"port list: {port} {shown!r}")
        self.expect(seen["tooltip"] == seen["descriptions"][numbers[last]],
                    f"{last.name}: the tooltip of {numbers[last]} reads {seen['tooltip']!r}")
        self.say(f"tooltip of {numbers[last]}: {seen['tooltip']!r}")

    def unplug_all(self, lines):
        """Pulls the lines out and waits until the kernel has taken their ttys away."""
        for line in lines:
            line.unplug()
        ttys = " ".join(f"/sys/class/tty/{line.device.rsplit('/', 1)[1]}" for line in lines)
        self.lane.sh(f"i=0; while ls -d {ttys} 2>/dev/null | grep -q .; do i=$((i+1)); "
                     f"[ $i -lt 200 ] || {{ ls -d {ttys}; exit 1; }}; sleep 0.05; done", timeout=30)

    def plug(self, adapter):
        """Plugs the adapter in and waits for its node, so that the next one's node comes after it."""
        adapter.plug()
        adapter.device = self.lane.node_of(adapter)
        self.say(f"{adapter.name} plugged in: {adapter.device}")

    def launch(self):
        launched = self.vm.call("launch", timeout=60, arguments=[self.lane.binary],
                                environment={"XDG_CONFIG_HOME": FRESH})
        return launched["seconds"]

    def receive_on(self, adapter, port, byte):
        self.vm.call("select", control="port", item=port)
        self.vm.call("select", control="baud", item=f"Baud Rate = {RATE}")
        self.vm.call("click", name="Start")
        self.vm.call("wait_buttons", state="busy")
        self.lane.receive(adapter, bytes([0x54, byte]))
        self.lane.stop()
        self.say(f"Start on {port} ({adapter.name}): received 54 {byte:02x}")

    def end_program(self):
        self.vm.call("key", key="Escape")
        ended = self.vm.call("wait_exit", timeout=30)
        self.expect(ended["status"] == 0,
                    f"after Esc the program exited with {ended['status']}:\n{ended['output']}")

    # Rows --------------------------------------------------------------------------------------

    def run(self, others):
        """`others` are the lines pulled out first: every USB line but these rows' adapters."""
        self.unplug_all([self.board, self.first, self.second, *others])
        self.lane.sh(f"rm -rf {FRESH} && mkdir {FRESH}")
        self.first_number()
        self.two_adapters()

    def first_number(self):
        """The program open with nothing plugged in, then a board: it is Com3 when the list opens,
        Start on Com3 receives, and --list-ports agrees."""
        self.launch()
        self.plug(self.board)
        self.check_window({self.board: "Com3"}, "automatic-first")
        self.receive_on(self.board, "Com3", 0x33)
        listing = self.list_ports()
        number = self.number_in_listing(listing, self.board)
        self.expect(number == "Com3", f"{self.board.name}: --list-ports names it {number}, not Com3:\n{listing}")
        for port, uart in (("Com1", "/dev/ttyS0"), ("Com2", "/dev/ttyS1")):
            line = self.lane.port_line(listing, port)
            self.expect(line.startswith(f"{port}  {uart}: serial device"), f"the UART's number is taken: {line!r}")
        self.say(f"--list-ports: {self.lane.port_line(listing, 'Com3')}")

    def two_adapters(self):
        """Two more adapters plugged in get numbers of their own, keep them when plugged back in the
        other order under each other's node names, and after a restart."""
        self.plug(self.first)
        self.plug(self.second)
        listing = self.list_ports()
        numbers = {adapter: self.number_in_listing(listing, adapter)
                   for adapter in (self.board, self.first, self.second)}
        self.expect(len(set(numbers.values())) == 3 and numbers[self.board] == "Com3",
                    f"the three devices are numbered {[(a.name, n) for a, n in numbers.items()]}:\n{listing}")
        self.say("--list-ports: " + ", ".join(f"{a.name} ({a.device}) {n}" for a, n in numbers.items()))
        for index, adapter in enumerate((self.first, self.second)):
            self.receive_on(adapter, numbers[adapter], 0x34 + index)

        nodes = {adapter: adapter.device for adapter in (self.first, self.second)}
        self.unplug_all([self.first, self.second])
        self.say(f"{self.first.name} and {self.second.name} pulled out; plugged back in the other order")
        self.plug(self.second)
        self.plug(self.first)
        self.expect(nodes[self.first] == self.second.device and nodes[self.second] == self.first.device,
                    f"plugged back in the other order, the adapters did not swap nodes: "
                    f"{ {a.name: (nodes[a], a.device) for a in nodes} }")
        self.end_program()
        self.say(f"restarted: the window appeared {self.launch()} s after launch")
        self.check_window(numbers, "automatic-after-restart")
        listing = self.list_ports()
        again = {adapter: self.number_in_listing(listing, adapter) for adapter in numbers}
        self.expect(again == numbers, "after the other order and a restart the numbers moved: " +
                    ", ".join(f"{a.name} {numbers[a]} -> {again[a]}" for a in numbers))
        self.say("plugged back in the other order and restarted: --list-ports: " +
                 ", ".join(f"{a.name} ({a.device}) {n}" for a, n in again.items()))
        self.receive_on(self.first, numbers[self.first], 0x36)
        self.end_program()
