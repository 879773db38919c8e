#include "ports/device_scan.h"

#include "device_facts.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tellvane::ports {
namespace {

namespace fs = std::filesystem;

// Port types as the serial core numbers them (linux/serial_core.h); 0 is "no hardware", and a
// negative type means the port could not be asked.
std::string uart_name(int type)
{
    switch (type) {
    case -1:
    case 0:
        // The empty name is what makes scan_serial_devices leave the port out.
        return {};
    case 1:
        return "8250";
    case 2:
        return "16450";
    case 3:
        return "16550";
    case 4:
        return "16550A";
    case 5:
        return "Cirrus";
    case 6:
        return "16650";
    case 7:
        return "16650V2";
    case 8:
        return "16750";
    case 9:
        return "Startech";
    case 10:
        return "16C950/954";
    case 11:
        return "16654";
    case 12:
        return "16850";
    case 13:
        return "RSA";
    default:
        return "type " + std::to_string(type);
    }
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

std::vector<std::string> entries(const fs::path& directory, const std::string& prefix)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that is missing or unreadable yields an empty list, not an exception.
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename();
        // The bare prefix is not a port name.
        if (name.starts_with(prefix) && name.size() > prefix.size())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

// The port type from sysfs; without sysfs, from the driver itself. The device is opened only
// then: an on-board UART has no board behind it to reset.
int uart_type(const ScanRoots& roots, const std::string& name)
{
    std::ifstream sysfs(fs::path(roots.sys) / "class/tty" / name / "type");
    int type = -1;
    if (sysfs >> type)
        return type;
    // O_NONBLOCK keeps open from waiting for a carrier, and O_NOCTTY keeps the port from becoming
    // the controlling terminal.
    int fd = open((fs::path(roots.dev) / name).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    serial_struct info{};
    // When the driver rejects the request, type keeps its earlier value and the descriptor is
    // still closed below.
    if (ioctl(fd, TIOCGSERIAL, &info) == 0)
        type = info.type;
    close(fd);
    return type;
}

}  // namespace

std::vector<FoundDevice> scan_serial_devices(const ScanRoots& roots)
{
    std::vector<FoundDevice> found;
    std::set<std::string> reached;
    const fs::path by_id = serial_by_id_folder(roots.dev);
    for (const std::string& name : sorted(serial_by_id_names(by_id))) {
        std::error_code error;
        // Resolves the link to the device node; a link whose target is gone is skipped.
        fs::path device = fs::canonical(by_id / name, error);
        if (error)
            continue;
        reached.insert(device.string());
        found.push_back({device.string(), (by_id / name).string(), {}});
    }
    for (const char* prefix : {"ttyUSB", "ttyACM"}) {
        for (const std::string& name : entries(roots.dev, prefix)) {
            std::string device = (fs::path(roots.dev) / name).string();
            // Adds only adapters that no by-id link led to, with the by-id field left empty.
            if (!reached.contains(device))
                found.push_back({device, {}, {}});
        }
    }
    // ttyS nodes can exist with no hardware behind them, so each one must name a UART type to be
    // listed.
    for (const std::string& name : entries(roots.dev, "ttyS")) {
        if (std::string uart = uart_name(uart_type(roots, name)); !uart.empty())
            found.push_back({(fs::path(roots.dev) / name).string(), {}, "UART " + uart});
    }
    return found;
}

}  // namespace tellvane::ports
