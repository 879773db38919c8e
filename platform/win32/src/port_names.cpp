// COMn names, as CreateFileA and QueryDosDeviceA take them.
#include "port_names.h"

#include <cctype>
#include <cstring>

namespace tellvane::win32 {

// Reads a port number from a name by skipping an optional device prefix, matching three letters in
// any case and parsing the remaining digits, with an empty result for null or malformed names.
std::optional<int> parse_port_name(const char* name)
{
    if (name == nullptr)
        return std::nullopt;
    if (std::strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    if (std::strlen(name) < 4)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return std::nullopt;
    const char* digits = name + 3;
    if (digits[0] == '0')
        return std::nullopt;
    int number = 0;
    // A fourth digit is refused, so the number stays within 999 and cannot overflow.
    for (const char* p = digits; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)) || p - digits >= 3)
            return std::nullopt;
        number = number * 10 + (*p - '0');
    }
    if (number < 1 || number > 255)
        return std::nullopt;
    return number;
}

}  // namespace tellvane::win32
