// Com numbers that USB adapters and boards get by themselves: the first time a device is seen
// that no comN names, it gets the lowest free one of Com1 to Com6 and keeps it, as the system
// the ports stand in for gives a new device the lowest free COM number and remembers it.
//
// Kept in the port directory, in the open:
//     com3 -> auto/usb-2341_0043_8503631353035-if00          made once, never changed
//     auto/usb-2341_0043_8503631353035-if00 -> /dev/ttyACM1  kept in step with the device
// The name in auto/ says who the device is (vendor, product and serial number, or without a
// serial number the USB port it is plugged into), so a device that comes back under another
// node still has its number. While it is unplugged its name in auto/ goes, com3 points nowhere,
// and so holds the number. A comN whose link is not auto/<name> is a person's, and is only read.
#pragma once

#include <string>
#include <vector>

#include "ports/device_scan.h"

namespace tellvane::ports {

inline constexpr int kNumberedPorts = 6;  // the numbers given by themselves: Com1 to Com6
inline constexpr const char* kKeptNamesFolder = "auto";
// An entry of this name in the port directory turns the automatic numbers off.
inline constexpr const char* kNumbersOff = "noauto";

struct Numbering {
    std::vector<std::string> unnumbered;  // devices that got no number: Com1 to Com6 are taken
    // Why the numbers given now last for this run only (the port directory cannot be written);
    // empty when they are kept.
    std::string not_kept;
    bool off = false;         // the port directory has an entry kNumbersOff
    int directory_error = 0;  // the port directory cannot be used at all: nothing was given
};

// Gives each USB serial device of `roots` that no comN of `directory` names the lowest free
// number, and brings the names in auto/ in step with the devices. A number is free when there
// is no comN and /dev/ttyS<N-1> has no UART behind it.
Numbering number_new_devices(const std::string& directory, const ScanRoots& roots = {});
// The same in port_directory() on this machine; a reason the numbers cannot be kept goes to
// standard error, once per run.
Numbering number_new_devices();
// Writes the reason the numbers cannot be kept to standard error, the first time this run has it.
void report_not_kept_once(const Numbering& numbering);

// The name in auto/ that comN of `directory` stands for, when its number was given
// automatically; empty for a person's entry or none.
std::string automatic_name(const std::string& directory, int number);

// The device that has comN for this run only, because `directory` could not keep the number;
// empty when there is none or it is unplugged.
std::string number_of_this_run(const std::string& directory, int number, const ScanRoots& roots = {});

// Makes auto/<name> name the device that is that name now, or removes it while it is unplugged,
// so that a port opened before the next numbering never reaches a node another device took.
void refresh_automatic_name(const std::string& directory, const std::string& name, const ScanRoots& roots = {});

}  // namespace tellvane::ports
