// The calling thread's last error, and the Win32 codes for errno values and request statuses.
#pragma once

#include "win32/windows.h"

namespace tellvane::win32 {

// A cause that no errno names, beyond errno's range: a serial port's node whose driver found no
// UART at its address. It opens and then fails every call with EIO, which would say too little.
inline constexpr int kCauseNoUart = 0x10000;

// Every wrapper ends through one of these, so the last error always belongs to the latest call.
BOOL fail(DWORD code);
// As fail, also keeping the errno behind the code for the error's text.
BOOL fail_with_cause(DWORD code, int cause);
// That errno while `code` is still this thread's last error; 0 otherwise.
int last_error_cause(DWORD code);
BOOL succeed();
DWORD error_from_errno(int err);

// OVERLAPPED.Internal holds a status; this gives the status for a Win32 error code.
ULONG_PTR status_from_error(DWORD code);

}  // namespace tellvane::win32
