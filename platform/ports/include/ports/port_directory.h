// The port directory: how this platform assigns COMn to a device. Every tool that maps or
// lists ports (the Win32 layer, the program, vport, the run script through
// `tellvane --list-ports`) asks here, so there is one rule.
#pragma once

#include <string>

#include "ports/device_scan.h"

namespace tellvane::ports {

// $TELLVANE_PORTS_DIR when set and not empty, else $XDG_CONFIG_HOME/tellvane/ports when
// XDG_CONFIG_HOME is an absolute path, else $HOME/.config/tellvane/ports; empty when none of
// them can be found.
std::string port_directory();

// What COMn names, or why the port directory cannot say.
struct PortPath {
    // The entry comN of the port directory when there is one (even a dangling link), else
    // /dev/ttyS<N-1>; while `directory_error` is set, the entry that could not be looked up.
    std::string path;
    // The errno that makes a port directory which is there unusable (it cannot be searched, is
    // not a directory, its path cannot be resolved), 0 otherwise. Such a directory is an error
    // for every port: nothing falls back to /dev/ttyS<N-1> then.
    int directory_error = 0;
};

// The rule, in `directory`: /dev/ttyS<N-1> only when the directory does not exist or has no
// entry comN and no number was given to a device for this run (automatic_numbers.h). An entry
// whose number was given automatically is first brought in step with its device, as found
// under `roots`.
PortPath resolve_port(const std::string& directory, int number, const ScanRoots& roots = {});
// The rule in port_directory().
PortPath resolve_port(int number);

// What COMn stands for to a person: the target of its link in the port directory, as it was put
// there (/dev/ttyUSB0, a /dev/serial/by-id name; a relative one taken from the directory), else
// the path resolve_port gives.
std::string port_target(int number);

// A directory_error in words for a person, e.g. "the port directory is not a directory".
std::string port_directory_problem(int error);
// What to do about it.
inline constexpr const char* kPortDirectoryRemedy =
    "make it a directory this user can search, or set TELLVANE_PORTS_DIR to one";

}  // namespace tellvane::ports
