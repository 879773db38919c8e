// The port directory, the stand-in for the system's COM-port assignment.
#include "ports/port_directory.h"

#include "ports/automatic_numbers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tellvane::ports {

PortPath resolve_port(const std::string& directory, int number, const ScanRoots& roots)
{
    std::string fallback = "/dev/ttyS" + std::to_string(number - 1);
    if (std::string device = number_of_this_run(directory, number, roots); !device.empty())
        fallback = std::move(device);
    if (directory.empty())
        return {fallback, 0};
    std::string entry = directory + "/com" + std::to_string(number);
    struct stat info {};
    if (lstat(entry.c_str(), &info) == 0) {
        // Its device may have been unplugged and its node given to another since it was numbered.
        if (const std::string name = automatic_name(directory, number); !name.empty())
            refresh_automatic_name(directory, name, roots);
        return {entry, 0};
    }
    // ENOENT: no directory, or no entry in it; the user set nothing up for this port. Any
    // other reason means a directory is there that cannot say, and guessing would open a
    // device the user never chose.
    const int error = errno;
    if (error == ENOENT)
        return {fallback, 0};
    return {entry, error};
}

PortPath resolve_port(int number)
{
    return resolve_port(port_directory(), number);
}

// In a port directory that cannot be used, COMn stands for its entry there, which cannot be
// opened: readlink fails on it as open would.
std::string port_target(int number)
{
    std::string path = resolve_port(number).path;
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return path;
    std::string resolved(target, static_cast<std::size_t>(length));
    if (resolved.front() != '/')
        resolved = path.substr(0, path.rfind('/') + 1) + resolved;
    return resolved;
}

std::string port_directory_problem(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "the port directory cannot be searched (permission denied)";
    case ENOTDIR:
        return "the port directory is not a directory";
    case ENAMETOOLONG:
        return "the port directory's path is too long";
    case ELOOP:
        return "the port directory's path has too many levels of symbolic links";
    default:
        return std::string("the port directory cannot be used (") + std::strerror(error) + ")";
    }
}

}  // namespace tellvane::ports
