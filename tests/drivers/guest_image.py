"""The guest a lane boots: Debian's own kernel and a busybox initramfs, made under a cache folder.

The kernel is taken from Debian's kernel package without installing it on this machine:
`apt-get download` fetches the package the linux-image-amd64 meta package names, and only the
kernel image and the modules the guest loads are unpacked from it. Both are kept in the cache;
a later run that finds them downloads nothing.
"""

import gzip
import io
import lzma
import os
import shutil
import stat
import subprocess
import sys

# In the order they load: the host's root shared over 9p on virtio, then xHCI and the FTDI
# driver, then the emulated adapters' side: a dummy host controller joined to dummy device
# controllers (one bus per adapter), the gadget stack that presents them, and the host drivers
# that take them. The 8250 driver is built into Debian's kernel. A module's arguments follow it.
MODULES = [
    "drivers/virtio/virtio_ring", "drivers/virtio/virtio", "drivers/virtio/virtio_pci_modern_dev",
    "drivers/virtio/virtio_pci_legacy_dev", "drivers/virtio/virtio_pci", "fs/netfs/netfs", "fs/fscache/fscache",
    "net/9p/9pnet", "net/9p/9pnet_virtio", "fs/9p/9p", "drivers/usb/common/usb-common", "drivers/usb/core/usbcore",
    "drivers/usb/host/xhci-hcd", "drivers/usb/host/xhci-pci", "drivers/usb/serial/usbserial",
    "drivers/usb/serial/ftdi_sio",
    "drivers/usb/gadget/udc/udc-core", "drivers/usb/gadget/udc/dummy_hcd num=5", "fs/configfs/configfs",
    "drivers/usb/gadget/libcomposite", "drivers/usb/gadget/function/u_serial", "drivers/usb/gadget/function/usb_f_acm",
    "drivers/usb/gadget/function/usb_f_fs", "drivers/usb/class/cdc-acm", "drivers/usb/serial/ch341",
    "drivers/usb/serial/cp210x", "drivers/usb/serial/pl2303", "drivers/usb/mon/usbmon",
]
META_PACKAGE = "linux-image-amd64"
BUSYBOX = "/bin/busybox"
XZ_MAGIC = b"\xfd7zXZ\x00"
INIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest_init.sh")


class ImageError(Exception):
    pass


def log(text):
    print(f"drivers: {text}", flush=True)


def run(command, timeout, what, cwd=None):
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise ImageError(f"{what}: {command[0]} did not finish within {timeout} s")
    except FileNotFoundError:
        raise ImageError(f"{what}: {command[0]} is not installed (scripts/install-deps.sh test)")
    return done


def kernel_package_name():
    """The versioned kernel package the meta package depends on, from the package lists."""
    for attempt in range(2):
        done = run(["apt-cache", "depends", "--important", META_PACKAGE], 60, "looking up the kernel package")
        for line in done.stdout.splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == "Depends:" and words[1].startswith("linux-image-"):
                return words[1]
        if attempt == 0:
            # A fresh machine has no package lists yet; they are what names the kernel.
            if os.geteuid() != 0:
                break
            log("the package lists do not name a kernel; running apt-get update")
            run(["apt-get", "update", "-qq"], 300, "apt-get update")
    raise ImageError(
        f"cannot find Debian's kernel package: apt-cache does not know {META_PACKAGE} "
        f"({done.stderr.strip() or 'no candidate'}). Run `apt-get update` as root, then run the lane again.")


def fetch_kernel(cache):
    """The kernel image and module folder of the current kernel package, unpacked in the cache."""
    try:
        package = kernel_package_name()
    except ImageError:
        cached = sorted(d for d in os.listdir(cache) if d.startswith("linux-image-")) if os.path.isdir(cache) else []
        if not cached:
            raise
        package = cached[-1]
        log(f"the package lists name no kernel; using the cached {package}")
    unpacked = os.path.join(cache, package)
    done_mark = os.path.join(unpacked, ".complete")
    if not os.path.exists(done_mark) or not has_every_module(unpacked):
        shutil.rmtree(unpacked, ignore_errors=True)
        download = os.path.join(cache, "download")
        shutil.rmtree(download, ignore_errors=True)
        os.makedirs(download)
        log(f"downloading {package} (once; kept in {cache})")
        done = run(["apt-get", "download", package], 600, f"downloading {package}", cwd=download)
        debs = [f for f in os.listdir(download) if f.endswith(".deb")]
        if done.returncode != 0 or not debs:
            raise ImageError(f"apt-get download {package} failed (status {done.returncode}): {done.stderr.strip()}")
        os.makedirs(unpacked)
        wanted = ["./boot/vmlinuz-*"] + [f"./lib/modules/*/kernel/{module_path(m)}.ko" for m in MODULES]
        tar = f"dpkg-deb --fsys-tarfile {shlex_quote(os.path.join(download, debs[0]))} | " \
              f"tar -x -C {shlex_quote(unpacked)} --wildcards " + " ".join(shlex_quote(w) for w in wanted)
        done = run(["sh", "-c", tar], 300, f"unpacking {package}")
        if done.returncode != 0:
            raise ImageError(f"unpacking {debs[0]} failed: {done.stderr.strip()}")
        shutil.rmtree(download)
        open(done_mark, "w").close()
    kernels = [f for f in os.listdir(os.path.join(unpacked, "boot")) if f.startswith("vmlinuz-")]
    versions = os.listdir(os.path.join(unpacked, "lib", "modules"))
    if len(kernels) != 1 or len(versions) != 1:
        raise ImageError(f"{unpacked} holds no single kernel and module tree; remove it and run again")
    return (unpacked_kernel(os.path.join(unpacked, "boot", kernels[0])),
            os.path.join(unpacked, "lib", "modules", versions[0], "kernel"))


def module_path(module):
    return module.split()[0]


def has_every_module(unpacked):
    """False when a cache made for an earlier list of modules lacks one."""
    versions = os.listdir(os.path.join(unpacked, "lib", "modules")) if os.path.isdir(
        os.path.join(unpacked, "lib", "modules")) else []
    return len(versions) == 1 and all(
        os.path.exists(os.path.join(unpacked, "lib", "modules", versions[0], "kernel", module_path(m) + ".ko"))
        for m in MODULES)


def unpacked_kernel(vmlinuz):
    """The kernel's ELF image, unpacked from vmlinuz once. QEMU starts it directly (PVH), which
    spares an emulated CPU the decompression: seconds of every boot."""
    vmlinux = os.path.join(os.path.dirname(vmlinuz), "vmlinux")
    if not os.path.exists(vmlinux):
        with open(vmlinuz, "rb") as packed:
            data = packed.read()
        start = data.find(XZ_MAGIC)
        if start < 0:
            raise ImageError(f"{vmlinuz} holds no xz-packed kernel")
        image = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
        if not image.startswith(b"\x7fELF"):
            raise ImageError(f"{vmlinuz} unpacks to no ELF image")
        with open(vmlinux + ".part", "wb") as out:
            out.write(image)
        os.replace(vmlinux + ".part", vmlinux)
    return vmlinux


def shlex_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


class Cpio:
    """An initramfs in the kernel's "newc" cpio format."""

    def __init__(self):
        self.out = io.BytesIO()
        self.inode = 1

    def _entry(self, name, mode, data=b""):
        name_bytes = name.encode() + b"\0"
        fields = [self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
        self.inode += 1
        self.out.write(b"070701" + b"".join(b"%08X" % f for f in fields) + name_bytes)
        self.out.write(b"\0" * (-(110 + len(name_bytes)) % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-len(data) % 4))

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def build_initramfs(modules_root, path):
    image = Cpio()
    for folder in ("bin", "dev", "proc", "sys", "lib", "lib/modules", "host", "results", "keep"):
        image.directory(folder)
    with open(BUSYBOX, "rb") as busybox:
        image.file("bin/busybox", busybox.read(), 0o755)
    with open(INIT, "rb") as init:
        image.file("init", init.read(), 0o755)
    order = []
    for module in MODULES:
        source, *arguments = module.split()
        name = os.path.basename(source)
        with open(os.path.join(modules_root, source + ".ko"), "rb") as ko:
            image.file(f"lib/modules/{name}.ko", ko.read())
        order.append(" ".join([name, *arguments]))
    image.file("lib/modules/order", ("\n".join(order) + "\n").encode())
    with open(path + ".part", "wb") as out:
        out.write(gzip.compress(image.finish(), compresslevel=1))
    os.replace(path + ".part", path)


def prepare(cache):
    """Kernel and initramfs paths, made or found in `cache`."""
    if not os.path.exists(BUSYBOX):
        raise ImageError(f"{BUSYBOX} is missing: install busybox-static (scripts/install-deps.sh test)")
    os.makedirs(cache, exist_ok=True)
    kernel, modules_root = fetch_kernel(cache)
    initramfs = os.path.join(cache, "initramfs.cpio.gz")
    # Made afresh each run (under a second): the init script may have changed.
    build_initramfs(modules_root, initramfs)
    return kernel, initramfs


if __name__ == "__main__":
    try:
        print(*prepare(sys.argv[1]))
    except ImageError as error:
        print(f"drivers: {error}", file=sys.stderr)
        sys.exit(1)
