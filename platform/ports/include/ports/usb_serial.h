// The USB serial devices of this machine as sysfs tells them, without udev: each tty of a USB
// adapter or board with the stable name it is known by, and the USB serial devices that have no
// tty because no driver serves them.
#pragma once

#include <string>
#include <vector>

#include "ports/device_probe.h"
#include "ports/device_scan.h"

namespace tellvane::ports {

struct UsbSerialPort {
    std::string node;  // the kernel's name now: /dev/ttyACM0
    // Who the device is, as a file name: usb-<vendor>_<product>_<serial>-if<NN>, or for a device
    // with no serial number usb-<vendor>_<product>-port<USB port path>-if<NN>. Characters other
    // than letters, digits, '.', '_' and '-' are written %XX, so no serial number makes a path.
    std::string name;
};

// The ttyUSB* and ttyACM* devices under `roots.sys`/class/tty whose node is in `roots.dev`, in
// natural order of their nodes.
std::vector<UsbSerialPort> usb_serial_ports(const ScanRoots& roots = {});

// A USB interface that a serial driver would serve, but which has no tty.
struct UnservedSerialInterface {
    std::string usb_port;                // the interface in sysfs: 1-1.2:1.0
    std::string label;                   // maker and model, e.g. "QinHeng USB Serial (1a86:7523)"
    std::string driver;                  // the serial driver that would take it: "ch341"
    bool claimed = false;                // claimed by a process through usbfs, else bound to no driver
    std::vector<DeviceHolder> claimers;  // the processes with its usbfs node open that we may see
};

std::vector<UnservedSerialInterface> unserved_serial_interfaces(const ScanRoots& roots = {});

// The situation and what to do, in words for a person: "1-1.2:1.0 (...) has no serial port node:
// it is claimed through usbfs by brl (pid 812); ...".
std::string describe_unserved(const UnservedSerialInterface& interface);

}  // namespace tellvane::ports
