// Who may watch what a serial line carried, in the order the layer saw it: a device opened and
// set to a rate, each chunk of bytes one read() moved from the kernel into a device's input
// queue, with the time of that read, the line errors a status query found, the far end gone, the
// device closed. A program's view of the line is one; none is installed unless it asks, and each
// point then costs one pointer test.
#pragma once

#include "win32/windows.h"

#include <cstddef>
#include <cstdint>

namespace tellvane::win32 {

enum class LineEvent : std::uint8_t {
    Opened,      // CreateFileA opened the device: its port name and device path
    RateSet,     // SetCommState succeeded: the rate
    Received,    // one read() queued these bytes
    LineErrors,  // ClearCommError reports these CE_* bits
    HungUp,      // the far end went away (an adapter pulled out)
    Closed,      // CloseHandle closed the device: nothing more comes from it
};

// The pointers are the layer's and valid only while the watcher is told.
struct LineNews {
    LineEvent event;
    const void* line = nullptr;          // the device, the same from Opened to Closed
    std::int64_t time_ns = 0;            // line_clock_ns() when it happened (Received: as the read returned)
    const char* name = nullptr;          // Opened: the name given to CreateFileA
    const char* path = nullptr;          // Opened: the device it names
    DWORD value = 0;                     // RateSet: the baud rate; LineErrors: the bits
    const std::uint8_t* data = nullptr;  // Received
    std::size_t length = 0;
};

// Told on whichever thread does the work, often under the device's lock: it must copy what it
// needs and return at once, never wait, and never call into this layer.
class LineWatcher {
public:
    virtual ~LineWatcher() = default;
    virtual void line_news(const LineNews& news) = 0;
};

// Installs `watcher` (which must outlive every thread that may still be told), or none with
// nullptr; returns the one it replaces.
LineWatcher* install_line_watcher(LineWatcher* watcher);

// The clock of LineNews::time_ns: CLOCK_MONOTONIC in nanoseconds.
std::int64_t line_clock_ns();

}  // namespace tellvane::win32
