#!/usr/bin/python3
"""The drivers lane's choice of accelerator, shown with a QEMU whose KVM opens but does not work.

kvm_stand_in.py plays QEMU asked for KVM in each way KVM may behave on a machine of this kind;
the lane must use KVM only where the guest really runs, and say why it chose what it chose.
Then the lane itself boots with a stand-in whose KVM never lets the guest's processor run: it
must fall back to TCG and reach the guest's agent. And with one whose KVM runs the guest for a
second and then dies: the lane must fail with QEMU's account of it, not boot again.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import accelerator  # noqa: E402
import guest_image  # noqa: E402

STAND_IN = os.path.join(HERE, "kvm_stand_in.py")
OPENS = "/dev/null"  # opens for reading and writing, as a /dev/kvm does, on every machine

CASES = [
    # KVM_STAND_IN, KVM device, accelerator chosen, what the reason says
    ("stall", OPENS, "tcg", "KVM cannot run a guest here (no console output in 5 s)"),
    ("fail", OPENS, "tcg", "KVM cannot run a guest here (QEMU ended with status 1: "),
    ("run", OPENS, "kvm", "KVM runs a guest here (console output after "),
    ("run", "/nonexistent/kvm", "tcg", "/nonexistent/kvm cannot be opened for reading and writing"),
]


def check(condition, message, failures):
    print(("ok      " if condition else "FAILED  ") + message, flush=True)
    if not condition:
        failures.append(message)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--keep", action="append", default=[])
    arguments = parser.parse_args()
    kernel, _ = guest_image.prepare(arguments.cache)
    failures = []
    for mode, device, expected, reason in CASES:
        os.environ["KVM_STAND_IN"] = mode
        started = time.monotonic()
        choice = accelerator.choose(STAND_IN, kernel, device)
        check(choice.name == expected and choice.reason.startswith(reason),
              f"KVM that does {mode!r}, device {device}: {choice.say()} ({time.monotonic() - started:.1f} s)",
              failures)

    def boot(mode):
        os.environ["KVM_STAND_IN"] = mode
        command = [sys.executable, os.path.join(HERE, "run_drivers.py"), "--binary", arguments.binary,
                   "--work", arguments.work, "--cache", arguments.cache, "--qemu", STAND_IN, "--kvm-device", OPENS,
                   "--boot-only", "--limit", "200"]
        for folder in arguments.keep:
            command += ["--keep", folder]
        lane = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, errors="replace",
                              timeout=260)
        print(lane.stdout, flush=True)
        said = [line for line in lane.stdout.splitlines() if "using TCG" in line or "using KVM" in line]
        boots = [line for line in lane.stdout.splitlines() if " booting " in line]
        return lane, said, boots

    lane, said, boots = boot("stall")
    check(lane.returncode == 0 and "the guest answered" in lane.stdout,
          f"the lane boots its guest after KVM stalled (status {lane.returncode})", failures)
    check(len(said) == 1 and "KVM cannot run a guest here (no console output in 5 s); using TCG" in said[0],
          f"the lane says once which accelerator it uses and why: {said}", failures)

    lane, said, boots = boot("die")
    check(lane.returncode == 1 and len(said) == 1 and said[0].endswith("using KVM") and len(boots) == 1,
          f"a guest that dies under KVM fails the lane, booted once (status {lane.returncode}, {boots})", failures)
    check("QEMU (KVM) ended with status 1" in lane.stdout and "KVM internal error" in lane.stdout,
          "the lane's failure gives QEMU's account of the death", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
