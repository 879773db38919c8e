// One line of the trace before it is written: a fixed-size copy of what a layer told, so that
// the thread that made the call only copies and the writer thread does the wording.
#pragma once

#include <cstdint>
#include <string_view>

#include "afx/trace.h"
#include "win32/call_trace.h"

namespace tellvane::trace {

enum class Source : std::uint8_t { Win32Call, Driver, Framework };

struct TraceRecord {
    std::uint64_t time_us = 0;  // since the trace started
    DWORD thread = 0;           // the Win32 layer's id of the thread that told it
    Source source = Source::Win32Call;
    std::uint8_t what = 0;  // a TracedFunction, DriverAction or TracedStep
    bool has_dcb = false;
    bool has_timeouts = false;
    bool has_stat = false;
    std::uint8_t data_length = 0;  // bytes of `data` in use
    bool data_cut = false;         // more bytes or text than `data` holds were told
    unsigned handle = 0;           // short id of the object; for CreateFileA/CreateEventA the one made
    std::int64_t result = 0;
    DWORD error = 0;
    DWORD values[4] = {};
    // The OVERLAPPED record's address and the short id of its event (0 for none or not known).
    // A driver step gives the address only: the program may be changing the record's fields
    // meanwhile, so the writer takes the event from the call that last used the record.
    std::uintptr_t overlapped = 0;
    unsigned event = 0;
    // SetCommState/GetCommState: BaudRate, ByteSize, Parity, StopBits; Get/SetCommTimeouts:
    // the five fields; ClearCommError: errors, cbInQue, cbOutQue.
    DWORD details[5] = {};
    // Bytes read or queued, a window text, a device name; a message box's caption follows its
    // text after a NUL.
    char data[56] = {};

    std::string_view bytes() const { return {data, data_length}; }
};

// Small enough that a ring of thousands stays within a few MiB.
static_assert(sizeof(TraceRecord) <= 160);

// The short id a record gives INVALID_HANDLE_VALUE.
unsigned invalid_handle_id();

// Fills a record from what a layer told; time and thread are the caller's to set.
TraceRecord record_of(const win32::TracedCall& call);
TraceRecord record_of(const win32::DriverStep& step);
TraceRecord record_of(const afx::TracedFrameworkStep& step);

}  // namespace tellvane::trace
