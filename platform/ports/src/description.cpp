// What a port maps to, in words: the device file and what the kernel knows of the hardware
// behind it. USB adapters are described from sysfs (the USB device above the tty carries maker,
// model and serial number), else by their /dev/serial/by-id name.
#include "ports/description.h"

#include "device_facts.h"
#include "ports/device_probe.h"
#include "ports/port_directory.h"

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

std::string read_attribute(const fs::path& file)
{
    std::string line = read_first_line(file);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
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

std::string usb_device_label(const fs::path& sysfs, dev_t device)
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
        details = usb_device_label(roots.sysfs, info.st_rdev);
    if (details.empty())
        details = by_id_name(serial_by_id_folder(roots.dev), info.st_rdev);
    return details.empty() ? shown : shown + " (" + details + ")";
}

std::string port_description(int number)
{
    const PortPath port = resolve_port(number);
    if (port.directory_error)
        return port.path + kDash + port_directory_problem(port.directory_error);
    return describe_port_device(port.path);
}

}  // namespace tellvane::ports
