// The one-line description of a port, for a person picking one (the dialog's tooltips).
#pragma once

#include <string>

#include "ports/device_scan.h"

namespace tellvane::ports {

// What COMn maps to, in words for a person picking a port: the device file and what is behind
// it, e.g. "/dev/ttyUSB0 (FTDI FT232R USB UART, serial A10K3X)", "/dev/pts/3 (pseudo-terminal)"
// "/dev/ttyS3 — not present" or "/dev/ttyS3 — no UART answers at that port"; in a port directory that cannot be used,
// its entry and why
// (".../ports/com1 — the port directory is not a directory"). Looked up afresh on every call,
// so an adapter plugged in since the last call shows; never fails.
// A device that got its number by itself says so ("/dev/ttyACM0 (...), assigned automatically");
// every entry tells of the devices that got no number, and an entry that names no usable device
// of the USB serial devices that no driver serves. Numbers new devices first (automatic_numbers.h).
std::string port_description(int number);

// Where describe_port_device looks for what is behind a device; tests point them at a made-up tree.
struct DeviceInfoRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";  // its serial/by-id folder names adapters
};
// The description of the device at `path`, without the port directory.
std::string describe_port_device(const std::string& path, const DeviceInfoRoots& roots = {});
// port_description with the devices found under `roots`, in port_directory().
std::string port_description(int number, const ScanRoots& roots);

}  // namespace tellvane::ports
