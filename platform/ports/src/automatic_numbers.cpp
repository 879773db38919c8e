// The automatic Com numbers. Everything written goes into the port directory under names this
// file alone makes (comN -> auto/<name>, auto/<name>), so a person's own entries are only read.
#include "ports/automatic_numbers.h"

#include "ports/port_directory.h"
#include "ports/usb_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace tellvane::ports {
namespace {

namespace fs = std::filesystem;

// Numbers given while the port directory could not keep them, by directory and number.
struct RunNumber {
    std::string name;
    std::string node;
};
std::mutex g_run_numbers_mutex;
std::map<std::pair<std::string, int>, RunNumber> g_run_numbers;

std::string entry_path(const std::string& directory, int number)
{
    return directory + "/com" + std::to_string(number);
}

std::string kept_path(const std::string& directory, const std::string& name)
{
    return directory + "/" + kKeptNamesFolder + "/" + name;
}

std::optional<std::string> link_target(const std::string& path)
{
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error)
        return std::nullopt;
    return target.string();
}

// A name this file could have made: no folder, nothing hidden.
bool is_kept_name(const std::string& name)
{
    return name.starts_with("usb-") && name.find('/') == std::string::npos;
}

const UsbSerialPort* find_port(const std::vector<UsbSerialPort>& ports, const std::string& name)
{
    for (const UsbSerialPort& port : ports)
        if (port.name == name)
            return &port;
    return nullptr;
}

// Points the link at `target`, replacing an older link of ours in one step; a person's file of
// that name stays. Returns 0 or the errno.
int place_link(const std::string& path, const std::string& target)
{
    if (const auto now = link_target(path); now && *now == target)
        return 0;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
        return EEXIST;
    const std::string fresh = path + ".new";
    unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) != 0)
        return errno;
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(fresh.c_str());
        return error;
    }
    return 0;
}

void remove_link(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        unlink(path.c_str());
}

// /dev/ttyS<N-1> leaves the number free when it is missing or the serial core found no UART
// behind it; a node that cannot be asked keeps it.
bool serial_port_leaves_free(const ScanRoots& roots, int number)
{
    const std::string name = "ttyS" + std::to_string(number - 1);
    struct stat info {};
    if (lstat((roots.dev + "/" + name).c_str(), &info) != 0)
        return errno == ENOENT;
    FILE* type = std::fopen((roots.sys + "/class/tty/" + name + "/type").c_str(), "re");
    if (!type)
        return false;
    int value = -1;
    const bool read = std::fscanf(type, "%d", &value) == 1;
    std::fclose(type);
    return read && value == 0;
}

// Held while the directory is changed, so two programs numbering at once give a device one number.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& directory)
        : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~DirectoryLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

// What the directory's entries name now: the names in auto/ they stand for, and the devices a
// person's links reach.
struct Named {
    std::set<std::string> names;
    std::set<std::string> devices;  // canonical paths
};

Named named_in(const std::string& directory)
{
    Named named;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        const std::string file = entry->path().filename().string();
        if (!file.starts_with("com") || file.size() == 3 ||
            file.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        const auto target = link_target(entry->path().string());
        if (target && target->starts_with(std::string(kKeptNamesFolder) + "/") &&
            is_kept_name(target->substr(std::strlen(kKeptNamesFolder) + 1)))
            named.names.insert(target->substr(std::strlen(kKeptNamesFolder) + 1));
        std::error_code dangling;
        const fs::path device = fs::canonical(entry->path(), dangling);
        if (!dangling)
            named.devices.insert(device.string());
    }
    return named;
}

// The names in auto/ follow the devices: a device that is there is reached by its name, one that
// is unplugged is not, and a name no comN stands for any more goes.
void bring_in_step(const std::string& directory, const std::set<std::string>& names,
                   const std::vector<UsbSerialPort>& present)
{
    for (const std::string& name : names) {
        if (const UsbSerialPort* port = find_port(present, name))
            place_link(kept_path(directory, name), port->node);
        else
            remove_link(kept_path(directory, name));
    }
    std::error_code error;
    for (fs::directory_iterator entry(directory + "/" + kKeptNamesFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (is_kept_name(name) && !names.contains(name))
            remove_link(entry->path().string());
    }
}

bool taken_this_run(const std::string& directory, int number)
{
    std::lock_guard lock(g_run_numbers_mutex);
    return g_run_numbers.contains({directory, number});
}

std::set<std::string> names_of_this_run(const std::string& directory)
{
    std::set<std::string> names;
    std::lock_guard lock(g_run_numbers_mutex);
    for (const auto& [key, number] : g_run_numbers)
        if (key.first == directory)
            names.insert(number.name);
    return names;
}

// `path` is what could not be written; the reasons read as the system's messages do, in lower case.
std::string cannot_keep(const std::string& path, int error)
{
    if (path.empty())
        return "Com numbers given for this run only: there is no port directory (neither TELLVANE_PORTS_DIR nor "
               "HOME is set); set TELLVANE_PORTS_DIR to a directory this user may write to";
    std::string reason = std::strerror(error);
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return "Com numbers given for this run only: cannot write to " + path + " (" + reason +
           "); make the port directory writable, or set TELLVANE_PORTS_DIR to one that is";
}

// 0, or why auto/ cannot be had: a person's file of that name is no folder.
int make_names_folder(const std::string& names)
{
    std::error_code error;
    if (fs::create_directory(names, error) || !error)
        return 0;
    return fs::exists(fs::symlink_status(names)) ? ENOTDIR : error.value();
}

// Whether the directory can be used, as resolve_port decides it: only a missing one may be made.
int directory_problem(const std::string& directory)
{
    struct stat info {};
    if (lstat(entry_path(directory, 1).c_str(), &info) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

}  // namespace

Numbering number_new_devices(const std::string& directory, const ScanRoots& roots)
{
    Numbering result;
    if (!directory.empty() && (result.directory_error = directory_problem(directory)))
        return result;
    const std::vector<UsbSerialPort> present = usb_serial_ports(roots);
    std::error_code missing;
    const bool exists = !directory.empty() && fs::is_directory(directory, missing);
    if (!exists && present.empty())
        return result;  // nothing to number, and nothing to make for it
    if (!directory.empty() && !exists) {
        std::error_code error;
        fs::create_directories(directory, error);
        if (error && !fs::is_directory(directory, missing))
            result.not_kept = cannot_keep(directory, error.value());
    }

    const DirectoryLock lock(directory);
    Named named = named_in(directory);
    bring_in_step(directory, named.names, present);
    struct stat info {};
    result.off = !directory.empty() && lstat((directory + "/" + kNumbersOff).c_str(), &info) == 0;
    if (result.off)
        return result;

    const std::set<std::string> of_this_run = names_of_this_run(directory);
    for (const UsbSerialPort& port : present) {
        std::error_code error;
        const fs::path device = fs::canonical(port.node, error);
        if (named.names.contains(port.name) || of_this_run.contains(port.name) ||
            (!error && named.devices.contains(device.string())))
            continue;
        bool given = false;
        for (int number = 1; number <= kNumberedPorts && !given; ++number) {
            const bool has_entry = !directory.empty() && lstat(entry_path(directory, number).c_str(), &info) == 0;
            if (has_entry || taken_this_run(directory, number) || !serial_port_leaves_free(roots, number))
                continue;
            bool kept = false;
            if (!directory.empty() && result.not_kept.empty()) {
                const std::string names = directory + "/" + kKeptNamesFolder;
                int failure = make_names_folder(names);
                if (!failure)
                    failure = place_link(kept_path(directory, port.name), port.node);
                if (failure) {
                    result.not_kept = cannot_keep(names, failure);
                } else if (symlink((std::string(kKeptNamesFolder) + "/" + port.name).c_str(),
                                   entry_path(directory, number).c_str()) == 0) {
                    kept = true;
                } else if (errno == EEXIST) {
                    continue;  // another program took this number meanwhile
                } else {
                    result.not_kept = cannot_keep(directory, errno);
                }
            }
            if (!kept) {
                if (result.not_kept.empty())
                    result.not_kept = cannot_keep(directory, 0);
                std::lock_guard guard(g_run_numbers_mutex);
                g_run_numbers[{directory, number}] = {port.name, port.node};
            }
            named.names.insert(port.name);
            given = true;
        }
        if (!given)
            result.unnumbered.push_back(port.node);
    }
    return result;
}

void report_not_kept_once(const Numbering& numbering)
{
    static std::mutex said_mutex;
    static std::set<std::string> said;
    if (numbering.not_kept.empty())
        return;
    std::lock_guard lock(said_mutex);
    if (said.insert(numbering.not_kept).second)
        std::fprintf(stderr, "%s: %s.\n", program_invocation_short_name, numbering.not_kept.c_str());
}

Numbering number_new_devices()
{
    Numbering numbering = number_new_devices(port_directory());
    report_not_kept_once(numbering);
    return numbering;
}

std::string automatic_name(const std::string& directory, int number)
{
    if (directory.empty())
        return {};
    const auto target = link_target(entry_path(directory, number));
    const std::string folder = std::string(kKeptNamesFolder) + "/";
    if (!target || !target->starts_with(folder) || !is_kept_name(target->substr(folder.size())))
        return {};
    return target->substr(folder.size());
}

std::string number_of_this_run(const std::string& directory, int number, const ScanRoots& roots)
{
    std::string name;
    {
        std::lock_guard lock(g_run_numbers_mutex);
        const auto found = g_run_numbers.find({directory, number});
        if (found == g_run_numbers.end())
            return {};
        name = found->second.name;
    }
    const std::vector<UsbSerialPort> present = usb_serial_ports(roots);
    const UsbSerialPort* port = find_port(present, name);
    return port ? port->node : std::string();
}

void refresh_automatic_name(const std::string& directory, const std::string& name, const ScanRoots& roots)
{
    if (!is_kept_name(name))
        return;
    const std::vector<UsbSerialPort> present = usb_serial_ports(roots);
    const DirectoryLock lock(directory);
    if (const UsbSerialPort* port = find_port(present, name))
        place_link(kept_path(directory, name), port->node);
    else
        remove_link(kept_path(directory, name));
}

}  // namespace tellvane::ports
