#include "descriptor_reserve.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace afx::detail {
namespace {

// A message box under Xvfb took at most one; the rest is margin for other servers and styles.
constexpr int kReserveSize = 16;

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
