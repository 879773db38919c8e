// `tellvane --list-ports`: what Com1 to Com6 name on this machine, and the serial devices
// found here with the command that maps each one as a port.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ports/automatic_numbers.h"
#include "ports/device_scan.h"
#include "ports/usb_serial.h"

namespace tellvane {

constexpr int kListedPorts = 6;  // the dialog offers Com1 to Com6

// `numbering` is what number_new_devices did just before, `unserved` the USB serial devices
// that have no tty; `roots` where the devices of automatic numbers are looked up.
void write_port_listing(std::ostream& out, const std::vector<ports::FoundDevice>& devices,
                        const ports::Numbering& numbering, const std::vector<ports::UnservedSerialInterface>& unserved,
                        const ports::ScanRoots& roots = {});

// A word for a POSIX shell: as it is when that is safe, else in single quotes.
std::string shell_quote(const std::string& word);

}  // namespace tellvane
