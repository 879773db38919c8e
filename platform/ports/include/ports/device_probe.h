// What a path that should name a serial port really is, found without opening it: opening a
// serial device raises its modem lines, which resets many boards.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tellvane::ports {

struct DeviceHolder {
    pid_t pid = 0;
    std::string name;  // the program's name as the kernel knows it
};

struct DeviceProbe {
    std::string path;
    std::string link_target;  // what the path links to, when it is a symbolic link
    bool exists = false;      // the path (after all links) names something
    std::string kind;         // "regular file", "directory", "character device", ...
    bool serial = false;      // a terminal device: a serial port's driver or a pseudo-terminal
    bool pseudo_terminal = false;
    bool no_uart = false;               // a serial port with no UART at its address (kNoUartAnswers)
    bool may_open = false;              // this user may open it for reading and writing
    std::string access;                 // owner, group and mode, for a message when may_open is false
    std::vector<DeviceHolder> holders;  // other processes that have it open (the ones we may see)
};

DeviceProbe probe_device(const std::string& path);

// What a serial port's node with no UART behind it is, in words for a person.
inline constexpr const char* kNoUartAnswers = "no UART answers at that port";
// Whether the character device is such a node, as sysfs (under `sysfs`) tells it.
bool has_no_uart(dev_t device, const std::string& sysfs = "/sys");

// Whether every process's open files can be seen (root), so that "free" is certain.
bool sees_all_processes();

}  // namespace tellvane::ports
