/*
 * Builds a small copy of /dev and /sys out of plain files, directories and symlinks below root_,
 * so that code looking for serial ports can be pointed at it. Adding a USB port writes the
 * device's attributes, then its interface, then the links that lead there. Unplugging walks the
 * other way, from the class link up to the device's directory. Two queries tell where a numbered
 * entry leads.
 */
#include "test_support/usb_tree.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& value)
{
    std::ofstream(file) << value << "\n";
}

}  // namespace

UsbTree::UsbTree()
{
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys" / "class" / "tty");
    fs::create_directories(root_ / "sys" / "bus" / "usb" / "devices");
    fs::create_directories(root_ / "sys" / "dev" / "char");
}

void UsbTree::plug(const std::string& tty, const Usb& usb, const std::string& node_target)
{
    const fs::path device = usb_device(usb);
    const fs::path interface = device / (usb.port + ":1." + usb.interface);
    fs::create_directories(interface);
    // Two digits, as in sysfs: "1" is written as 01, "12" stays as it is.
    write(interface / "bInterfaceNumber", (usb.interface.size() < 2 ? "0" : "") + usb.interface);
    write(interface / "bInterfaceClass", tty.starts_with("ttyACM") ? "02" : "ff");
    write(interface / "bInterfaceSubClass", tty.starts_with("ttyACM") ? "02" : "00");
    // The levels differ as they do in the kernel: 1-1:1.0/tty/ttyACM0, but
    // 1-1:1.0/ttyUSB0/tty/ttyUSB0 for a usb-serial port.
    const fs::path tty_dir = tty.starts_with("ttyACM") ? interface / "tty" / tty : interface / tty / "tty" / tty;
    fs::create_directories(tty_dir);
    fs::create_directory_symlink(fs::relative(tty_dir, root_ / "sys" / "class" / "tty"),
                                 root_ / "sys" / "class" / "tty" / tty);
    if (node_target.empty()) {
        std::ofstream(node(tty)) << "";
        return;
    }
    fs::create_symlink(node_target, node(tty));
    struct stat info {};
    // stat() follows links to the real device, whose numbers name the entry in sys/dev/char: a
    // terminal with major 136 and minor 3 is entered as 136:3.
    if (stat(node_target.c_str(), &info) != 0)
        throw std::runtime_error("no device " + node_target);
    fs::create_directory_symlink(tty_dir,
                                 root_ / "sys" / "dev" / "char" /
                                     (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev))));
}

void UsbTree::unplug(const std::string& tty)
{
    // Resolved first: once the class link is removed, nothing here would lead to the device.
    const fs::path tty_dir = fs::canonical(root_ / "sys" / "class" / "tty" / tty);
    fs::remove(root_ / "sys" / "class" / "tty" / tty);
    fs::remove(node(tty));
    fs::path usb = tty_dir;
    // idVendor stands in the device's directory, not in the interface's, so the climb goes past
    // the interface and all interfaces go with the device.
    while (!fs::exists(usb / "idVendor"))
        usb = usb.parent_path();
    fs::remove_all(usb);
}

void UsbTree::serial_interface_without_tty(const Usb& usb, const std::string& driver, const std::string& usbfs_dev)
{
    const fs::path device = usb_device(usb);
    if (!usbfs_dev.empty())
        write(device / "dev", usbfs_dev);
    const std::string name = usb.port + ":1." + usb.interface;
    const fs::path interface = device / name;
    fs::create_directories(interface);
    write(interface / "bInterfaceClass", "ff");
    write(interface / "bInterfaceSubClass", "01");
    if (!driver.empty()) {
        fs::create_directories(root_ / "sys" / "bus" / "usb" / "drivers" / driver);
        fs::create_directory_symlink(root_ / "sys" / "bus" / "usb" / "drivers" / driver, interface / "driver");
    }
    fs::create_directory_symlink(interface, root_ / "sys" / "bus" / "usb" / "devices" / name);
}

void UsbTree::serial_port(int index, std::optional<int> type)
{
    const std::string tty = "ttyS" + std::to_string(index);
    std::ofstream(node(tty)) << "";
    // Without a type there is only the node, and no class entry is made.
    if (!type)
        return;
    fs::create_directories(root_ / "sys" / "class" / "tty" / tty);
    write(root_ / "sys" / "class" / "tty" / tty / "type", std::to_string(*type));
}

std::string UsbTree::reaches(int number) const
{
    // A missing or dangling link gives an empty string here, where link_of() still shows a
    // dangling link's target.
    std::error_code error;
    const fs::path device = fs::canonical(entry(number), error);
    return error ? std::string() : device.string();
}

std::string UsbTree::link_of(int number) const
{
    std::error_code error;
    return fs::read_symlink(entry(number), error).string();
}

fs::path UsbTree::usb_device(const Usb& usb)
{
    const fs::path device = root_ / "sys" / "devices" / "pci0000:00" / "usb1" / usb.port;
    // An existing directory is no error, so several interfaces may share one port.
    fs::create_directories(device);
    write(device / "idVendor", usb.vendor);
    write(device / "idProduct", usb.product);
    write(device / "manufacturer", usb.maker);
    write(device / "product", usb.model);
    if (!usb.serial.empty())
        write(device / "serial", usb.serial);
    return device;
}

}  // namespace test_support
