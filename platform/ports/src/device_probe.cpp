#include "ports/device_probe.h"

#include "device_facts.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tellvane::ports {
namespace {

namespace fs = std::filesystem;

std::string kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return "regular file";
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISSOCK(mode))
        return "socket";
    return "special file";
}

bool in_tty_subsystem(dev_t device)
{
    std::error_code error;
    // Only the last component of the link text matters, so a relative link such as ../../class/tty
    // serves without being resolved. A missing link counts as not tty.
    fs::path subsystem = fs::read_symlink(sysfs_char_device("/sys", device) / "subsystem", error);
    return !error && subsystem.filename() == "tty";
}

std::string describe_access(const struct stat& info)
{
    // The number stands in when the id has no account entry.
    std::string owner = std::to_string(info.st_uid);
    if (const passwd* user = getpwuid(info.st_uid))
        owner = user->pw_name;
    std::string group = std::to_string(info.st_gid);
    if (const struct group* entry = getgrgid(info.st_gid))
        group = entry->gr_name;
    char mode[8];
    // The mask drops the file type bits: 020660 prints as 0660.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "owner " + owner + ", group " + group + ", mode " + mode;
}

}  // namespace

DeviceProbe probe_device(const std::string& path)
{
    DeviceProbe probe;
    probe.path = path;
    struct stat info {};
    // lstat sees the link itself, and stat below follows it. A dangling link therefore reports its
    // target while exists stays unset.
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::error_code error;
        probe.link_target = fs::read_symlink(path, error).string();
    }
    if (stat(path.c_str(), &info) != 0)
        return probe;
    probe.exists = true;
    probe.kind = kind_of(info.st_mode);
    probe.access = describe_access(info);
    // AT_EACCESS checks the effective ids, which open would use, instead of the real ones.
    probe.may_open = faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    if (!S_ISCHR(info.st_mode))
        return probe;
    probe.pseudo_terminal = is_pseudo_terminal_major(major(info.st_rdev));
    // Pseudo-terminals count as serial without asking sysfs.
    probe.serial = probe.pseudo_terminal || in_tty_subsystem(info.st_rdev);
    if (probe.serial)
        probe.holders = find_holders(info.st_rdev);
    probe.no_uart = probe.serial && !probe.pseudo_terminal && has_no_uart(info.st_rdev);
    return probe;
}

bool has_no_uart(dev_t device, const std::string& sysfs)
{
    return is_port_without_uart(sysfs, device);
}

// Without root, find_holders can miss other users' processes, so an empty list does not prove the
// device is free.
bool sees_all_processes()
{
    return geteuid() == 0;
}

}  // namespace tellvane::ports
