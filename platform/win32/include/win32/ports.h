// The port directory: how this platform assigns COMn to a device. Every tool that maps or
// lists ports (the program, vport, the run script through `tellvane --list-ports`) asks here,
// so there is one rule.
#pragma once

#include <string>

namespace tellvane::win32 {

// $TELLVANE_PORTS_DIR when set and not empty, else $XDG_CONFIG_HOME/tellvane/ports when
// XDG_CONFIG_HOME is an absolute path, else $HOME/.config/tellvane/ports; empty when none of
// them can be found.
std::string port_directory();

// What COMn names: the entry comN of the port directory when there is one (even a dangling
// link), else /dev/ttyS<N-1>.
std::string port_device_path(int number);

// What COMn maps to, in words for a person picking a port: the device file and what is behind
// it, e.g. "/dev/ttyUSB0 (FTDI FT232R USB UART, serial A10K3X)", "/dev/pts/3 (pseudo-terminal)"
// or "/dev/ttyS3 — not present". Looked up afresh on every call, so an adapter plugged in
// since the last call shows; never fails.
std::string port_description(int number);

}  // namespace tellvane::win32
