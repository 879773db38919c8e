// What a port maps to, in words: the device file and what the kernel knows of the hardware
// behind it. USB adapters are described from sysfs (the USB device above the tty carries maker,
// model and serial number), else by their /dev/serial/by-id name.
#include "ports/description.h"

#include "device_facts.h"
#include "ports/automatic_numbers.h"
#include "ports/device_probe.h"
#include "ports/port_directory.h"
#include "ports/usb_serial.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tellvane::ports {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDash = " \xE2\x80\x94 ";  // an em dash between the device and its trouble

// A link chain is followed at most this far, as the kernel does.
constexpr int kMaxLinkHops = 40;

// The last name a link chain reaches, for a chain that ends nowhere.
std::string follow_links(const std::string& path)
{
    fs::path current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)))
            break;
        fs::path target = fs::read_symlink(current, error);
        if (error)
            break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.lexically_normal().string();
}

// Maker, model and serial number of the USB device above the tty, from sysfs.
std::string usb_details(const fs::path& sysfs, dev_t device)
{
    std::error_code error;
    fs::path root = fs::canonical(sysfs, error);
    if (error)
        return {};
    fs::path dir = fs::canonical(sysfs_char_device(sysfs, device), error);
    if (error)
        return {};
    for (; dir != root && dir != dir.root_path(); dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", error))
            continue;
        std::string maker = read_attribute(dir / "manufacturer");
        std::string model = read_attribute(dir / "product");
        std::string serial = read_attribute(dir / "serial");
        std::string label = maker;
        if (!model.empty())
            label = (label.empty() || model.rfind(maker, 0) == 0) ? model : label + " " + model;
        if (label.empty())
            label = "USB " + read_attribute(dir / "idVendor") + ":" + read_attribute(dir / "idProduct");
        if (!serial.empty())
            label += ", serial " + serial;
        return label;
    }
    return {};
}

// The name udev gave the device under /dev/serial/by-id, which says maker, model and serial.
std::string by_id_name(const fs::path& by_id, dev_t device)
{
    for (const std::string& name : serial_by_id_names(by_id)) {
        struct stat info {};
        if (stat((by_id / name).c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device)
            return name;
    }
    return {};
}

}  // namespace

std::string describe_port_device(const std::string& path, const DeviceInfoRoots& roots)
{
    char resolved[PATH_MAX];
    const std::string shown = realpath(path.c_str(), resolved) ? std::string(resolved) : follow_links(path);

    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return shown + kDash + "not present";
        return shown + kDash + std::strerror(errno);
    }
    if (!S_ISCHR(info.st_mode))
        return shown + kDash + "not a serial device";

    if (is_port_without_uart(roots.sysfs, info.st_rdev))
        return shown + kDash + kNoUartAnswers;
    std::string details;
    if (is_pseudo_terminal_major(major(info.st_rdev)))
        details = "pseudo-terminal";
    if (details.empty())
        details = usb_details(roots.sysfs, info.st_rdev);
    if (details.empty())
        details = by_id_name(serial_by_id_folder(roots.dev), info.st_rdev);
    return details.empty() ? shown : shown + " (" + details + ")";
}

std::string port_description(int number)
{
    return port_description(number, ScanRoots{});
}

std::string port_description(int number, const ScanRoots& roots)
{
    // The list asks for each port as it opens: a device plugged in since gets its number now.
    const std::string directory = port_directory();
    const Numbering numbering = number_new_devices(directory, roots);
    report_not_kept_once(numbering);
    const PortPath port = resolve_port(directory, number, roots);
    if (port.directory_error)
        return port.path + kDash + port_directory_problem(port.directory_error);
    std::string text = describe_port_device(port.path, {roots.sys, roots.dev});
    struct stat info {};
    const bool reachable = stat(port.path.c_str(), &info) == 0;
    if (const std::string name = automatic_name(directory, number); !name.empty())
        text = reachable ? text + ", assigned automatically"
                         : name + kDash + "not plugged in; the number is kept for it (assigned automatically)";
    else if (!number_of_this_run(directory, number, roots).empty())
        text += ", assigned automatically for this run only";

    // Every entry is taken then, so each one tells.
    for (const std::string& device : numbering.unnumbered)
        text += "; " + device + " has no number: Com1 to Com" + std::to_string(kNumberedPorts) +
                " are all taken (remove a link in " + directory + " to free one)";
    // Where a device would be, say why one that is plugged in is not.
    if (reachable && S_ISCHR(info.st_mode) && !is_port_without_uart(roots.sys, info.st_rdev))
        return text;
    for (const UnservedSerialInterface& interface : unserved_serial_interfaces(roots))
        text += "; " + describe_unserved(interface);
    return text;
}

}  // namespace tellvane::ports
