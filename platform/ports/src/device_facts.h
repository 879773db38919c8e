// What the kernel tells about a device, shared by the probe, the scan and the description.
#pragma once

#include "ports/device_probe.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tellvane::ports {

// Linux gives pseudo-terminal slaves the majors 136 to 143, and no entry in sysfs.
bool is_pseudo_terminal_major(unsigned device_major);

// A character device's directory in sysfs: <sysfs>/dev/char/<major>:<minor>.
std::filesystem::path sysfs_char_device(const std::filesystem::path& sysfs, dev_t device);

// Whether the character device is a serial port whose driver found no UART at its address: the
// serial core's port type 0 ("uart:unknown"), which most PCs have at ttyS2 and ttyS3. Such a
// node opens, and then its driver answers every call with EIO.
bool is_port_without_uart(const std::filesystem::path& sysfs, dev_t device);

// The first line of a small kernel file (sysfs attribute, /proc/<pid>/comm); empty when unreadable.
std::string read_first_line(const std::filesystem::path& file);

// A sysfs attribute, without the padding some devices put after their strings.
std::string read_attribute(const std::filesystem::path& file);

// Where udev keeps the stable names of serial devices, under a /dev tree: dev/serial/by-id.
std::filesystem::path serial_by_id_folder(const std::filesystem::path& dev);

// The names in a /dev/serial/by-id folder, in the folder's order; none when it is not there.
std::vector<std::string> serial_by_id_names(const std::filesystem::path& by_id);

// Every other process that has the character device open, among those whose open files we may read.
std::vector<DeviceHolder> find_holders(dev_t device);

// Names in natural order: ttyS2 before ttyS10.
bool natural_less(const std::string& a, const std::string& b);

}  // namespace tellvane::ports
