// USB serial devices from sysfs alone: a container or a minimal system has no udev, so no
// /dev/serial/by-id, but the kernel's tree above each tty names the USB device and its port.
#include "ports/usb_serial.h"

#include "device_facts.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tellvane::ports {
namespace {

namespace fs = std::filesystem;

// A file name stays a name: no '/', no "..", no control or other odd characters from a device.
std::string as_file_name(const std::string& text)
{
    std::string name;
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    return name;
}

// Serial numbers come from the device and may be long; a file name may not.
std::string bounded(const std::string& name)
{
    constexpr std::size_t kLongestPart = 160;
    if (name.size() <= kLongestPart)
        return name;
    std::uint32_t hash = 2166136261u;  // FNV-1a keeps two long serials with one prefix apart
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    char tail[16];
    std::snprintf(tail, sizeof tail, "~%08x", hash);
    return name.substr(0, kLongestPart) + tail;
}

struct UsbAncestors {
    fs::path interface;  // has bInterfaceNumber
    fs::path device;     // has idVendor
};

UsbAncestors usb_ancestors(const fs::path& sys, fs::path dir)
{
    UsbAncestors found;
    std::error_code error;
    const fs::path root = fs::canonical(sys, error);
    if (error)
        return found;
    for (; dir != root && dir != dir.root_path() && !dir.empty(); dir = dir.parent_path()) {
        if (found.interface.empty() && fs::exists(dir / "bInterfaceClass", error))
            found.interface = dir;
        if (fs::exists(dir / "idVendor", error)) {
            found.device = dir;
            break;
        }
    }
    return found;
}

// The interface's number: its attribute, else the part after the dot of its name (1-2:1.0).
std::string interface_number(const fs::path& interface)
{
    std::string number = read_attribute(interface / "bInterfaceNumber");
    if (number.empty()) {
        const std::string name = interface.filename().string();
        const std::size_t dot = name.rfind('.');
        number = dot == std::string::npos ? "00" : name.substr(dot + 1);
    }
    if (number.size() < 2)
        number.insert(0, 2 - number.size(), '0');
    return number;
}

std::string stable_name(const UsbAncestors& usb)
{
    const std::string ids = as_file_name(read_attribute(usb.device / "idVendor")) + "_" +
                            as_file_name(read_attribute(usb.device / "idProduct"));
    const std::string serial = read_attribute(usb.device / "serial");
    const std::string where =
        serial.empty() ? "-port" + as_file_name(usb.device.filename().string()) : "_" + bounded(as_file_name(serial));
    const std::string interface = usb.interface.empty() ? "00" : as_file_name(interface_number(usb.interface));
    return "usb-" + ids + where + "-if" + interface;
}

// Interfaces whose driver is a serial one, when nothing in the class says so: the chips most
// adapters have. Communication class 2, subclass 2 (abstract control) is CDC-ACM for any maker.
struct SerialChip {
    const char* vendor;
    const char* product;
    const char* driver;
};
// clang-format off
constexpr SerialChip kSerialChips[] = {
    {"1a86", "7523", "ch341"}, {"1a86", "5523", "ch341"}, {"1a86", "7522", "ch341"},
    {"0403", "6001", "ftdi_sio"}, {"0403", "6010", "ftdi_sio"}, {"0403", "6011", "ftdi_sio"},
    {"0403", "6014", "ftdi_sio"}, {"0403", "6015", "ftdi_sio"},
    {"10c4", "ea60", "cp210x"}, {"10c4", "ea70", "cp210x"}, {"10c4", "ea71", "cp210x"},
    {"067b", "2303", "pl2303"}, {"067b", "23a3", "pl2303"},
};
// clang-format on

std::string serial_driver_for(const fs::path& interface, const std::string& vendor, const std::string& product)
{
    if (read_attribute(interface / "bInterfaceClass") == "02" &&
        read_attribute(interface / "bInterfaceSubClass") == "02")
        return "cdc_acm";
    for (const SerialChip& chip : kSerialChips)
        if (vendor == chip.vendor && product == chip.product)
            return chip.driver;
    return {};
}

std::string usb_label(const fs::path& device)
{
    const std::string maker = read_attribute(device / "manufacturer");
    const std::string model = read_attribute(device / "product");
    std::string label = maker;
    if (!model.empty())
        label = (label.empty() || model.rfind(maker, 0) == 0) ? model : label + " " + model;
    const std::string ids = read_attribute(device / "idVendor") + ":" + read_attribute(device / "idProduct");
    return label.empty() ? "USB " + ids : label + " (" + ids + ")";
}

// The usbfs node's device number, from the USB device's "dev" attribute (189:5).
bool usbfs_node(const fs::path& device, dev_t& node)
{
    unsigned node_major = 0, node_minor = 0;
    if (std::sscanf(read_first_line(device / "dev").c_str(), "%u:%u", &node_major, &node_minor) != 2)
        return false;
    node = makedev(node_major, node_minor);
    return true;
}

}  // namespace

std::vector<UsbSerialPort> usb_serial_ports(const ScanRoots& roots)
{
    std::vector<UsbSerialPort> ports;
    std::error_code error;
    const fs::path ttys = fs::path(roots.sys) / "class" / "tty";
    for (fs::directory_iterator entry(ttys, error), end; !error && entry != end; entry.increment(error)) {
        const std::string tty = entry->path().filename().string();
        if (!tty.starts_with("ttyUSB") && !tty.starts_with("ttyACM"))
            continue;
        std::error_code missing;
        const fs::path node = fs::path(roots.dev) / tty;
        if (!fs::exists(fs::symlink_status(node, missing)))
            continue;
        const fs::path dir = fs::canonical(entry->path(), missing);
        if (missing)
            continue;
        const UsbAncestors usb = usb_ancestors(roots.sys, dir);
        if (usb.device.empty())
            continue;
        ports.push_back({node.string(), stable_name(usb)});
    }
    std::sort(ports.begin(), ports.end(),
              [](const UsbSerialPort& a, const UsbSerialPort& b) { return natural_less(a.node, b.node); });
    return ports;
}

std::vector<UnservedSerialInterface> unserved_serial_interfaces(const ScanRoots& roots)
{
    std::vector<UnservedSerialInterface> unserved;
    std::error_code error;
    const fs::path devices = fs::path(roots.sys) / "bus" / "usb" / "devices";
    for (fs::directory_iterator entry(devices, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find(':') == std::string::npos)
            continue;  // a USB device, not one of its interfaces
        std::error_code missing;
        const fs::path interface = fs::canonical(entry->path(), missing);
        if (missing)
            continue;
        const fs::path device = interface.parent_path();
        const std::string driver =
            serial_driver_for(interface, read_attribute(device / "idVendor"), read_attribute(device / "idProduct"));
        if (driver.empty())
            continue;
        const fs::path bound = fs::read_symlink(interface / "driver", missing);
        const std::string bound_to = missing ? std::string() : bound.filename().string();
        if (!bound_to.empty() && bound_to != "usbfs")
            continue;
        UnservedSerialInterface found{name, usb_label(device), driver, bound_to == "usbfs", {}};
        if (dev_t node{}; found.claimed && usbfs_node(device, node))
            found.claimers = find_holders(node);
        unserved.push_back(std::move(found));
    }
    std::sort(unserved.begin(), unserved.end(),
              [](const auto& a, const auto& b) { return natural_less(a.usb_port, b.usb_port); });
    return unserved;
}

std::string describe_unserved(const UnservedSerialInterface& interface)
{
    std::string text = interface.label + " at USB " + interface.usb_port + " has no serial port node: ";
    if (!interface.claimed)
        return text + "no driver is bound to it (load the " + interface.driver + " driver: sudo modprobe " +
               interface.driver + ", then plug it in again)";
    text += "a program claims it through usbfs";
    if (interface.claimers.empty())
        return text + (sees_all_processes() ? "" : " (which one, only root may see)") +
               "; stop that program, then plug the device in again";
    text += ", ";
    for (std::size_t i = 0; i < interface.claimers.size(); ++i)
        text +=
            (i ? ", " : "") + interface.claimers[i].name + " (pid " + std::to_string(interface.claimers[i].pid) + ")";
    return text + "; stop it or tell it to leave this device alone, then plug the device in again";
}

}  // namespace tellvane::ports
