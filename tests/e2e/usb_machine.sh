#!/bin/bash
# Runs a command on a made-up machine with USB serial boards plugged in: in a private mount
# namespace (unshare -m, root only), /sys is a tree that shows the boards as the kernel does,
# without udev, and /dev holds their ttys as links to pseudo-terminals, plus pts, ptmx, shm and
# the few nodes a program needs. Nothing outside the namespace changes.
#
# Usage: unshare -m usb_machine.sh COMMAND [ARGUMENT...]
#   USB_BOARDS     "TTY=PTY,SERIAL,USBPORT ...", e.g. "ttyACM0=/dev/pts/5,A1,1-2"
#   SERIAL_PORTS   on-board ports with the serial core's port type, "INDEX=TYPE ...": "0=4 2=0" is
#                  a 16550A at ttyS0 and a node with no UART behind it at ttyS2
#   UNSERVED       CH340 adapters that have no tty, "USBPORT=DRIVER[,MAJOR:MINOR] ...": DRIVER is usbfs
#                  (claimed by whoever has the device MAJOR:MINOR open, standing in for its usbfs
#                  node) or none (bound to no driver)
#   USB_READ_ONLY  a directory to make read-only for the command (a port directory that
#                  cannot keep a number), when set
set -euo pipefail
n=0

mount --make-rprivate /
mount -t tmpfs -o mode=0755 sysfs-stand-in /sys
mkdir /sys/.dev
mount --rbind /dev /sys/.dev
mount -t tmpfs -o mode=0755 dev-stand-in /dev
mkdir /dev/pts /dev/shm
mount --rbind /sys/.dev/pts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
for node in null zero full random urandom tty; do
    touch "/dev/$node"
    mount --bind "/sys/.dev/$node" "/dev/$node"
done
ln -s pts/ptmx /dev/ptmx
ln -s /proc/self/fd /dev/fd
for stream in stdin stdout stderr; do
    ln -s "/proc/self/fd/$((n++))" "/dev/$stream"
done
umount -l /sys/.dev
rmdir /sys/.dev

mkdir -p /sys/class/tty /sys/bus/usb/devices
for board in ${USB_BOARDS:-}; do
    tty=${board%%=*}
    IFS=, read -r pty serial port <<<"${board#*=}"
    usb=/sys/devices/pci0000:00/usb1/$port
    interface=$usb/$port:1.0
    mkdir -p "$interface/tty/$tty"
    echo 2341 >"$usb/idVendor"
    echo 0043 >"$usb/idProduct"
    echo Arduino >"$usb/manufacturer"
    echo Uno >"$usb/product"
    echo "$serial" >"$usb/serial"
    echo 00 >"$interface/bInterfaceNumber"
    echo 02 >"$interface/bInterfaceClass"
    echo 02 >"$interface/bInterfaceSubClass"
    ln -s "../../devices/pci0000:00/usb1/$port/$port:1.0/tty/$tty" "/sys/class/tty/$tty"
    ln -s "${pty#/dev/}" "/dev/$tty"
done

for adapter in ${UNSERVED:-}; do
    port=${adapter%%=*}
    IFS=, read -r driver node <<<"${adapter#*=}"
    usb=/sys/devices/pci0000:00/usb1/$port
    interface=$usb/$port:1.0
    mkdir -p "$interface"
    echo 1a86 >"$usb/idVendor"
    echo 7523 >"$usb/idProduct"
    echo "USB Serial" >"$usb/product"
    [[ -z "$node" ]] || echo "$node" >"$usb/dev"
    echo ff >"$interface/bInterfaceClass"
    echo 01 >"$interface/bInterfaceSubClass"
    if [[ "$driver" != none ]]; then
        mkdir -p "/sys/bus/usb/drivers/$driver"
        ln -s "../../../bus/usb/drivers/$driver" "$interface/driver"
    fi
    ln -s "../../../devices/pci0000:00/usb1/$port/$port:1.0" "/sys/bus/usb/devices/$port:1.0"
done

for serial_port in ${SERIAL_PORTS:-}; do
    touch "/dev/ttyS${serial_port%%=*}"
    mkdir -p "/sys/class/tty/ttyS${serial_port%%=*}"
    echo "${serial_port#*=}" >"/sys/class/tty/ttyS${serial_port%%=*}/type"
done

if [[ -n "${USB_READ_ONLY:-}" ]]; then
    mkdir -p "$USB_READ_ONLY"
    mount --bind "$USB_READ_ONLY" "$USB_READ_ONLY"
    mount -o remount,bind,ro "$USB_READ_ONLY"
fi
exec "$@"
