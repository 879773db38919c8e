#!/usr/bin/python3
"""The lane's emulated adapters, run in the guest: each chip named on the command line is made a
gadget on its own dummy UDC and plugged in. The lane talks to this process over a Unix socket,
one JSON request per line: send bytes on an IN endpoint, pull a chip out, plug it back.
Every chip's requests go to its own log (LOG_DIR/adapter-NAME.log), one JSON object per line."""

import importlib
import json
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ffs_device import FunctionFsDevice  # noqa: E402

SOCKET = "/run/adapters.sock"
SEND_LIMIT = 10  # seconds: a host that stopped reading leaves the write blocked


class Emulator:
    def __init__(self, log_dir, chips):
        if not os.path.ismount("/sys/kernel/config"):
            if os.system("mount -t configfs none /sys/kernel/config") != 0:
                raise OSError("cannot mount configfs")
        self.devices = {}
        for chip_on_bus in chips:  # "ch340@dummy_udc.1"
            name, udc = chip_on_bus.split("@")
            module = importlib.import_module(name)
            if hasattr(module, "BOARD"):  # a kernel gadget function, not FunctionFS
                device = module.BOARD(udc, os.path.join(log_dir, f"adapter-{module.BOARD.name}.log"))
            else:
                chip = module.CHIP()
                device = FunctionFsDevice(chip, udc, os.path.join(log_dir, f"adapter-{chip.name}.log"))
            device.make_gadget()
            device.plug()
            self.devices[device.chip.name] = device

    def handle(self, request):
        device = self.devices[request["chip"]]
        op = request["op"]
        if op == "send":
            data = bytes.fromhex(request["hex"])
            self.send(device, request["role"], device.chip.received(data))
            if request.get("zlp"):
                # A transfer of whole packets ends only with a short one: a zero-length packet.
                self.send(device, request["role"], b"")
            return len(data)
        if op == "line_error":
            made = device.chip.line_error(request["kind"], request["byte"])
            if made is None:
                raise ValueError(f"{device.chip.name} cannot tell a {request['kind']}")
            sends, shown = made
            for role, data in sends:
                self.send(device, role, data)
            return shown.hex()
        if op == "unplug":
            device.unplug()
            return True
        if op == "plug":
            device.plug()
            return True
        raise ValueError(f"no such request {op}")

    @staticmethod
    def send(device, role, data):
        done = threading.Event()
        failure = []

        def write():
            try:
                device.send(role, data)
            except OSError as error:
                failure.append(str(error))
            done.set()

        threading.Thread(target=write, daemon=True).start()
        if not done.wait(SEND_LIMIT):
            raise TimeoutError(f"{device.chip.name}: the host took no {role} transfer within {SEND_LIMIT} s")
        if failure:
            raise OSError(f"{device.chip.name}, {role}: {failure[0]}")

    def serve(self):
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(SOCKET)
        server.listen(4)
        print("emulate: ready", flush=True)
        while True:
            connection, _ = server.accept()
            with connection, connection.makefile("rw") as stream:
                for line in stream:
                    try:
                        reply = {"ok": True, "result": self.handle(json.loads(line))}
                    except Exception as error:  # told to the lane, which reports it
                        reply = {"ok": False, "error": f"{type(error).__name__}: {error}"}
                    stream.write(json.dumps(reply) + "\n")
                    stream.flush()


if __name__ == "__main__":
    Emulator(sys.argv[1], sys.argv[2:]).serve()
