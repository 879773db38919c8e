// The calls a serial device takes, as whoever watches a device is told of them.
#pragma once

#include "win32/call_trace.h"
#include "win32/windows.h"

namespace tellvane::win32 {

// A device's calls are among those a trace follows, and go by the same names: one list.
using CommOperation = TracedFunction;

// One call made on a device. Argument fields are filled for the calls that take them: dcb
// (SetCommState), timeouts (SetCommTimeouts), value (SetCommMask mask, PurgeComm flags, SetupComm
// input size, ReadFile/WriteFile byte count), value2 (SetupComm output size).
struct CommCall {
    CommOperation operation;
    bool succeeded = false;
    DWORD error = 0;  // the last error the call left: ERROR_SUCCESS, ERROR_IO_PENDING, ...
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD value = 0;
    DWORD value2 = 0;
};

}  // namespace tellvane::win32
