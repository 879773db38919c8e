// COM port names as a caller writes them.
#pragma once

#include <optional>

namespace tellvane::win32 {

// "COMn" or "\\.\COMn" (any case), n 1..255 without leading zeros; anything else is not a port.
std::optional<int> parse_port_name(const char* name);

}  // namespace tellvane::win32
