/*
 * Derives facts from a device number or from sysfs and /dev, with an unreadable file or folder
 * giving an empty result instead of an error.
 */
#include "device_facts.h"

#include <sys/sysmacros.h>

#include <fstream>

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

}  // namespace tellvane::ports
