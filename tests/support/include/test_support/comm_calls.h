// Small helpers for tests that drive a serial device through the Win32 calls: opening a port,
// OVERLAPPED records with their own events, and the outcome of a call with its last error.
// Header-only; the suite links the Win32 layer and GoogleTest itself.
#pragma once

#include <atomic>

#include "win32/windows.h"

#include <gtest/gtest.h>

namespace comm_test {

inline HANDLE open_port(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An OVERLAPPED record with its own manual-reset event, zeroed as the program zeroes its records.
struct Record {
    OVERLAPPED ov{};
    Record()
    {
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        EXPECT_NE(ov.hEvent, nullptr);
    }
    ~Record() { CloseHandle(ov.hEvent); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    bool signalled() const { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
    // Internal may change under us while the request is in flight: read it as the layer writes it.
    ULONG_PTR status() const
    {
        return std::atomic_ref<ULONG_PTR>(const_cast<ULONG_PTR&>(ov.Internal)).load(std::memory_order_acquire);
    }
};

struct Outcome {
    BOOL result;
    DWORD error;
};

inline Outcome wait_event(HANDLE port, DWORD& mask, Record& record)
{
    BOOL result = WaitCommEvent(port, &mask, &record.ov);
    return {result, result ? 0 : GetLastError()};
}

inline Outcome overlapped_result(HANDLE port, Record& record, DWORD& bytes, BOOL wait)
{
    BOOL result = GetOverlappedResult(port, &record.ov, &bytes, wait);
    return {result, result ? 0 : GetLastError()};
}

inline DWORD queued(HANDLE port)
{
    DWORD errors = 0;
    COMSTAT stat{};
    EXPECT_TRUE(ClearCommError(port, &errors, &stat));
    return stat.cbInQue;
}

}  // namespace comm_test
