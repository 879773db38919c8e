// QueryDosDeviceA: COMn stands for what the port directory says it does (ports::port_target).
#include "last_error.h"
#include "port_names.h"
#include "ports/port_directory.h"

#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace tellvane::win32 {
namespace {

constexpr int kHighestPort = 255;

bool is_present(const ports::PortPath& port)
{
    struct stat info {};
    return port.directory_error == 0 && lstat(port.path.c_str(), &info) == 0;
}

// Copies the strings as a NUL-separated list with a final extra NUL.
DWORD store_list(const std::vector<std::string>& names, LPSTR buffer, DWORD max_chars)
{
    std::size_t needed = 1;
    for (const std::string& name : names)
        needed += name.size() + 1;
    if (needed > max_chars) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char* out = buffer;
    for (const std::string& name : names) {
        std::memcpy(out, name.c_str(), name.size() + 1);
        out += name.size() + 1;
    }
    *out = '\0';
    return static_cast<DWORD>(needed);
}

}  // namespace
}  // namespace tellvane::win32

using namespace tellvane::win32;

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD maxChars)
{
    if (targetPath == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (deviceName == nullptr) {
        std::vector<std::string> names;
        const std::string directory = tellvane::ports::port_directory();
        for (int number = 1; number <= kHighestPort; ++number) {
            const tellvane::ports::PortPath port = tellvane::ports::resolve_port(directory, number);
            // Which devices are there cannot be told: say why rather than list none.
            if (port.directory_error) {
                fail_with_cause(ERROR_PATH_NOT_FOUND, port.directory_error);
                return 0;
            }
            if (is_present(port))
                names.push_back("COM" + std::to_string(number));
        }
        return store_list(names, targetPath, maxChars);
    }
    // A device name, not a path: the \\.\ prefix belongs to CreateFileA.
    auto number = std::strncmp(deviceName, "\\\\.\\", 4) == 0 ? std::nullopt : parse_port_name(deviceName);
    if (!number) {
        fail(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return store_list({tellvane::ports::port_target(*number)}, targetPath, maxChars);
}
