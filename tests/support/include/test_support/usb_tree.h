// A machine's /dev and sysfs with USB serial devices, made up in a scratch folder for the ports
// library's tests: devices plugged in and out as the kernel shows them, without udev.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "test_support/scratch_dir.h"

namespace test_support {

struct Usb {
    std::string vendor = "2341", product = "0043";
    std::string serial;           // empty: the device has none
    std::string port = "1-1";     // where it is plugged in: bus 1, port 1
    std::string interface = "0";  // its number
    std::string maker = "Arduino", model = "Uno";
};

// The trees, and a port directory beside them (not made until something makes it).
class UsbTree {
public:
    UsbTree();

    std::string dev() const { return (root_ / "dev").string(); }
    std::string sys() const { return (root_ / "sys").string(); }
    std::string ports() const { return (root_ / "ports").string(); }
    std::string node(const std::string& tty) const { return (root_ / "dev" / tty).string(); }
    std::string entry(int number) const { return ports() + "/com" + std::to_string(number); }

    // Plugs in a USB device with one tty (ttyACM*: below its interface, ttyUSB*: a level lower,
    // as their drivers put them). The node is a plain file, or a link to `node_target`, a real
    // character device that sysfs then describes as this tty.
    void plug(const std::string& tty, const Usb& usb, const std::string& node_target = "");
    void unplug(const std::string& tty);

    // A USB interface that a serial driver would serve but which has no tty; `driver` as its
    // driver link names it, empty for none; `usbfs_dev` the major:minor of its usbfs node.
    void serial_interface_without_tty(const Usb& usb, const std::string& driver, const std::string& usbfs_dev = "");

    // An on-board serial port: its node, and the serial core's port type (0: no UART behind it).
    void serial_port(int index, std::optional<int> type);

    // Where comN leads now, or nothing when it leads nowhere; the link comN as it was made.
    std::string reaches(int number) const;
    std::string link_of(int number) const;

private:
    std::filesystem::path usb_device(const Usb& usb);

    ScratchDir scratch_{"usb-tree"};
    std::filesystem::path root_ = std::filesystem::canonical(scratch_.path());
};

}  // namespace test_support
