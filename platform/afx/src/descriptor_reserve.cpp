#include "descriptor_reserve.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace afx::detail {
namespace {

// A message box under Xvfb took at most one; the rest is margin for other servers and styles.
constexpr int kReserveSize = 16;

// Under Xvfb, receiving with a trace, 17 were open besides the reserve; the accessibility bus,
// Wayland, input methods and a message box add a few. With less than that, Qt's start-up fails
// inside GLib or Qt with a signal, or maps a window it never draws. Three times the need, since
// nothing is lost by asking a limit of 64 (Debian's soft default is 1024).
constexpr int kStartUpAndRun = 48;

// Touched on the GUI thread only.
std::vector<int> g_reserve;
bool g_held = false;
int g_loans = 0;

void close_reserve()
{
    for (int fd : g_reserve)
        ::close(fd);
    g_reserve.clear();
}

void fill_reserve()
{
    // Copies of one /dev/null descriptor: each holds a slot of the process's table and nothing
    // of the system's.
    while (static_cast<int>(g_reserve.size()) < kReserveSize) {
        const int fd = g_reserve.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                         : ::fcntl(g_reserve.front(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            break;
        g_reserve.push_back(fd);
    }
}

}  // namespace

void raise_descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
}

int free_descriptors()
{
    const int slots = descriptor_limit();
    if (slots == std::numeric_limits<int>::max())
        return slots;
    // The directory's entries, less the descriptor that reads them.
    int open = -1;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(directory))
            open += entry->d_name[0] != '.';
        ::closedir(directory);
    } else {
        open = 0;
        for (int fd = 0; fd < std::min(slots, 65536); ++fd)
            open += ::fcntl(fd, F_GETFD) != -1;
    }
    return slots - open;
}

int descriptors_needed()
{
    return kStartUpAndRun + kReserveSize;
}

void hold_descriptor_reserve()
{
    g_held = true;
    if (g_loans == 0)
        fill_reserve();
}

void drop_descriptor_reserve()
{
    g_held = false;
    close_reserve();
}

int reserved_descriptors()
{
    return static_cast<int>(g_reserve.size());
}

DescriptorLoan::DescriptorLoan()
{
    if (g_loans++ == 0)
        close_reserve();
}

DescriptorLoan::~DescriptorLoan()
{
    if (--g_loans == 0 && g_held)
        fill_reserve();
}

}  // namespace afx::detail
