// COMn names and the port directory, the stand-in for the system's COM-port assignment.
#include "internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace tellvane::win32 {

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
    for (const char* p = digits; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)) || p - digits >= 3)
            return std::nullopt;
        number = number * 10 + (*p - '0');
    }
    if (number < 1 || number > 255)
        return std::nullopt;
    return number;
}

std::string port_directory()
{
    const char* configured = std::getenv("TELLVANE_PORTS_DIR");
    if (configured && *configured)
        return configured;
    // The XDG base-directory rule: a relative XDG_CONFIG_HOME is invalid and is ignored.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && config_home[0] == '/')
        return std::string(config_home) + "/tellvane/ports";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/tellvane/ports";
    return {};
}

std::string port_device_path(int number)
{
    std::string directory = port_directory();
    if (!directory.empty()) {
        std::string link = directory + "/com" + std::to_string(number);
        struct stat info {};
        if (lstat(link.c_str(), &info) == 0)
            return link;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

}  // namespace tellvane::win32
