// Where the layer tells an installed line watcher what a line carried: one pointer, read at each point.
#pragma once

#include "win32/line_watch.h"

#include <atomic>

namespace tellvane::win32 {

extern constinit std::atomic<LineWatcher*> g_line_watcher;

// Tells the watcher, if any; `fill` completes the news and runs only when someone watches. The
// time is taken first, as close as can be to what happened.
template <class Fill>
inline void watch_line(LineEvent event, const void* line, Fill fill)
{
    if (LineWatcher* watcher = g_line_watcher.load(std::memory_order_acquire)) [[unlikely]] {
        LineNews news{event, line, line_clock_ns()};
        fill(news);
        watcher->line_news(news);
    }
}

inline void watch_line(LineEvent event, const void* line)
{
    watch_line(event, line, [](LineNews&) {});
}

}  // namespace tellvane::win32
