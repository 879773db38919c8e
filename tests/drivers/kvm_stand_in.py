#!/usr/bin/python3
"""QEMU as it is where /dev/kvm opens but KVM does not run a guest as it should, for the tests of
the drivers lane's choice of accelerator. Asked for KVM, it runs QEMU under TCG in the way that
KVM_STAND_IN says:

    stall   the guest's processor never runs (QEMU's -S): no console output, QEMU lives on
    run     the guest runs, as under a KVM that works
    fail    QEMU ends at once with an error, as when KVM cannot be set up
    die     the guest runs for a second, then QEMU ends with KVM's error, as a guest does that
            meets an instruction KVM cannot emulate

Asked for anything else, it is QEMU itself.
"""

import ctypes
import os
import signal
import subprocess
import sys

QEMU = "qemu-system-x86_64"
KVM_ERROR = "KVM internal error. Suberror: 1 (stand-in)"


def end_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG


def die_after(seconds, command):
    qemu = subprocess.Popen(command, preexec_fn=end_with_parent)
    try:
        qemu.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.wait()
    print(KVM_ERROR, file=sys.stderr, flush=True)
    return 1


def main():
    arguments = sys.argv[1:]
    if "q35,accel=kvm" not in arguments:
        os.execvp(QEMU, [QEMU, *arguments])
    mode = os.environ.get("KVM_STAND_IN", "stall")
    if mode == "fail":
        print("qemu-system-x86_64: failed to initialize kvm: Operation not permitted (stand-in)", file=sys.stderr)
        return 1
    arguments[arguments.index("q35,accel=kvm")] = "q35,accel=tcg"
    if "host" in arguments:
        arguments[arguments.index("host")] = "max"
    if mode == "stall":
        arguments.append("-S")
    elif mode == "die":
        return die_after(1.0, [QEMU, *arguments])
    elif mode != "run":
        print(f"kvm_stand_in: KVM_STAND_IN is {mode!r}; stall, run, fail or die", file=sys.stderr)
        return 2
    os.execvp(QEMU, [QEMU, *arguments])


if __name__ == "__main__":
    sys.exit(main())
