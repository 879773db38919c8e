#include "device_facts.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tellvane::ports {

namespace fs = std::filesystem;

bool is_pseudo_terminal_major(unsigned device_major)
{
    constexpr unsigned kFirstPtySlaveMajor = 136;
    constexpr unsigned kLastPtySlaveMajor = 143;
    return device_major >= kFirstPtySlaveMajor && device_major <= kLastPtySlaveMajor;
}

fs::path sysfs_char_device(const fs::path& sysfs, dev_t device)
{
    return sysfs / "dev" / "char" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

// A missing type file reads as an empty string, which is not "0", so such a device gives false.
bool is_port_without_uart(const fs::path& sysfs, dev_t device)
{
    // Only serial-core ports carry a type; every other tty lacks the file.
    return read_first_line(sysfs_char_device(sysfs, device) / "type") == "0";
}

std::string read_first_line(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    // Drops the newline but keeps trailing blanks, which callers must trim; a failed open leaves
    // the line empty.
    std::getline(in, line);
    return line;
}

std::string read_attribute(const fs::path& file)
{
    std::string line = read_first_line(file);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

fs::path serial_by_id_folder(const fs::path& dev)
{
    return dev / "serial" / "by-id";
}

std::vector<std::string> serial_by_id_names(const fs::path& by_id)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads keep a missing folder from throwing; a failure midway ends the loop
    // with the names gathered so far.
    for (fs::directory_iterator entry(by_id, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    return names;
}

// Every process whose open files we may read and that has the device open, but not ourselves.
std::vector<DeviceHolder> find_holders(dev_t device)
{
    std::vector<DeviceHolder> holders;
    std::error_code error;
    const pid_t self = getpid();
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        const std::string name = process->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stoi(name));
        if (pid == self)
            continue;
        std::error_code fd_error;
        for (fs::directory_iterator fd(process->path() / "fd", fd_error); !fd_error && fd != end;
             fd.increment(fd_error)) {
            struct stat info {};
            if (stat(fd->path().c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) {
                holders.push_back({pid, read_first_line(process->path() / "comm")});
                break;
            }
        }
    }
    return holders;
}

bool natural_less(const std::string& a, const std::string& b)
{
    auto split = [](const std::string& name) {
        size_t digits = name.find_last_not_of("0123456789") + 1;
        long number = digits < name.size() ? std::stol(name.substr(digits)) : -1;
        return std::pair{name.substr(0, digits), number};
    };
    return split(a) < split(b);
}

}  // namespace tellvane::ports
