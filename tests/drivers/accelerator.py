"""Which accelerator the lane's QEMU runs its guest with: KVM only where KVM really runs one.

A /dev/kvm that opens proves little: on a machine that is itself a virtual machine, KVM may
start a guest and then fail at the first instruction it cannot emulate, or never run it at all,
and the guest then stays silent until the lane's deadline. So KVM is tried: the guest's kernel
is booted under KVM with nothing but a console, and it must print its first line within a few
seconds; else that QEMU is ended and the lane uses TCG.
"""

import os
import select
import subprocess
import time

PATIENCE = 5.0  # seconds; a kernel under a working KVM prints its first line well within one


class Choice:
    def __init__(self, name, reason):
        self.name = name
        self.reason = reason

    def say(self):
        return f"{self.reason}; using {self.name.upper()}"


def machine_arguments(accelerator, tcg_cpu="max"):
    """QEMU's machine and processor for the accelerator."""
    if accelerator == "kvm":
        return ["-machine", "q35,accel=kvm", "-cpu", "host"]
    return ["-machine", "q35,accel=tcg", "-cpu", tcg_cpu]


def choose(qemu, kernel, kvm_device="/dev/kvm", patience=PATIENCE, preexec_fn=None):
    if not os.access(kvm_device, os.R_OK | os.W_OK):
        return Choice("tcg", f"{kvm_device} cannot be opened for reading and writing")
    started = time.monotonic()
    # No initramfs: the kernel panics for want of a root once it gets that far, and the trial
    # ends at its first line anyway.
    trial = subprocess.Popen(
        [qemu, "-display", "none", *machine_arguments("kvm"), "-m", "256M", "-kernel", kernel,
         "-append", "console=ttyS0 panic=-1", "-no-reboot", "-nic", "none", "-monitor", "none",
         "-serial", "stdio"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
    try:
        ready, _, _ = select.select([trial.stdout], [], [], patience)
        first = os.read(trial.stdout.fileno(), 1) if ready else None
        if first:
            return Choice("kvm", f"KVM runs a guest here (console output after "
                                 f"{time.monotonic() - started:.1f} s)")
        if first == b"":
            # The console ended without a byte: QEMU itself gave up, and says why.
            try:
                trial.wait(timeout=patience)
            except subprocess.TimeoutExpired:
                pass
        if trial.poll() is not None:
            cause = trial.stderr.read().decode(errors="replace").strip().splitlines()
            return Choice("tcg", "KVM cannot run a guest here (QEMU ended with status "
                                 f"{trial.returncode}: {cause[-1] if cause else 'no message'})")
        return Choice("tcg", f"KVM cannot run a guest here (no console output in {patience:.0f} s)")
    finally:
        if trial.poll() is None:
            trial.kill()
        trial.wait()
        trial.stdout.close()
        trial.stderr.close()
