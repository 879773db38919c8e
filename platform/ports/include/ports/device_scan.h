// The serial devices this machine has: adapters by their stable names, and the on-board UARTs
// that answer as real hardware.
#pragma once

#include <string>
#include <vector>

namespace tellvane::ports {

struct FoundDevice {
    std::string device;       // the kernel's name: /dev/ttyUSB0
    std::string stable_name;  // its /dev/serial/by-id link, when there is one
    std::string detail;       // e.g. "UART 16550A"; may be empty

    // The name to map a port to: the stable one survives replugging and reboots.
    const std::string& preferred() const { return stable_name.empty() ? device : stable_name; }
};

struct ScanRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
};

// Adapters under /dev/serial/by-id, then /dev/ttyUSB* and /dev/ttyACM* that no stable name
// reaches, then /dev/ttyS* whose port type is a real UART; each group in natural order.
std::vector<FoundDevice> scan_serial_devices(const ScanRoots& roots = {});

}  // namespace tellvane::ports
