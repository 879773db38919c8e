// A trace record in Win32 words, one line each: time since the start in microseconds, the
// thread's stable name, the call with its arguments, then " -> " and what it returned. Fixed
// columns, so that grep and cut find their way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace_record.h"

namespace tellvane::trace {

// The program's own names for its control ids and private messages.
struct ProgramNames {
    std::vector<std::pair<int, std::string>> controls;
    std::vector<std::pair<UINT, std::string>> messages;
};

// The call and its outcome: "ReadFile(h1, 1, &ov[h2]) -> TRUE; read 1: 41".
std::string render_call(const TraceRecord& record, const ProgramNames& names);

// The whole line, without a line end.
std::string render_line(const TraceRecord& record, std::string_view thread_name, const ProgramNames& names);

// The words for a bit mask or a code, as the Win32 names read; exposed for the table of cases.
std::string event_mask_words(DWORD mask);
std::string comm_error_words(DWORD errors);
std::string error_words(DWORD code);

}  // namespace tellvane::trace
