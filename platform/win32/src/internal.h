// Shared machinery of the Win32 layer: the handle table, kernel objects, error helpers and the
// serial device with its back ends. Only the layer's own .cpp files include this header.
#pragma once

#include "win32/windows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tellvane::win32 {

// ---- last error -------------------------------------------------------------------------------

// Every wrapper ends through one of these, so the last error always belongs to the latest call.
BOOL fail(DWORD code);
BOOL succeed();
DWORD error_from_errno(int err);
BOOL fail_errno(int err);

// OVERLAPPED.Internal holds a status; these convert between it and Win32 error codes.
ULONG_PTR status_from_error(DWORD code);
DWORD error_from_status(ULONG_PTR status);

// ---- kernel objects and the handle table ------------------------------------------------------

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called once when the handle is closed, before the table drops its reference.
    virtual void on_close() {}
};

class Waitable : public KernelObject {
public:
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD wait(DWORD milliseconds) = 0;
};

class Event final : public Waitable {
public:
    Event(bool manual_reset, bool initial_state) : manual_reset_(manual_reset), signalled_(initial_state) {}
    void set();
    void reset();
    DWORD wait(DWORD milliseconds) override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manual_reset_;
    bool signalled_;
};

HANDLE add_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> find_handle(HANDLE handle);
std::shared_ptr<KernelObject> remove_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(find_handle(handle));
}

// ---- failure switches (the test seam) ---------------------------------------------------------

// Makes calls fail with a chosen error: after `skip` calls pass, the next `count` fail
// (count < 0: every one from then on).
class FailureSwitch {
public:
    void arm(DWORD error, int skip, int count);
    void disarm();
    std::optional<DWORD> next();

private:
    std::mutex mutex_;
    DWORD error_ = 0;
    int skip_ = 0;
    int count_ = 0;
};

FailureSwitch& create_event_failure();

// Deadline helper shared by waits: INFINITE means none.
using Clock = std::chrono::steady_clock;
std::optional<Clock::time_point> deadline_after(DWORD milliseconds);

}  // namespace tellvane::win32
