// The layer's line-watcher slot: installed by a program that shows what its lines carry.
#include "line_watch_point.h"

#include <ctime>

namespace tellvane::win32 {

constinit std::atomic<LineWatcher*> g_line_watcher{nullptr};

LineWatcher* install_line_watcher(LineWatcher* watcher)
{
    return g_line_watcher.exchange(watcher, std::memory_order_acq_rel);
}

std::int64_t line_clock_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace tellvane::win32
