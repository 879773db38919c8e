// Which folder is the port directory: one rule for every tool.
#include "ports/port_directory.h"

#include <cstdlib>

namespace tellvane::ports {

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

}  // namespace tellvane::ports
