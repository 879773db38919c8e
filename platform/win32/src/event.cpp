// Events and waits on handles.
#include "internal.h"

namespace tellvane::win32 {

std::optional<Clock::time_point> deadline_after(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

void Event::set()
{
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (manual_reset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void Event::reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

DWORD Event::wait(DWORD milliseconds)
{
    std::unique_lock lock(mutex_);
    auto is_signalled = [this] { return signalled_; };
    if (auto deadline = deadline_after(milliseconds)) {
        if (!changed_.wait_until(lock, *deadline, is_signalled))
            return WAIT_TIMEOUT;
    } else {
        changed_.wait(lock, is_signalled);
    }
    if (!manual_reset_)
        signalled_ = false;
    return WAIT_OBJECT_0;
}

void FailureSwitch::arm(DWORD error, int skip, int count)
{
    std::lock_guard lock(mutex_);
    error_ = error;
    skip_ = skip;
    count_ = count;
}

void FailureSwitch::disarm()
{
    arm(0, 0, 0);
}

std::optional<DWORD> FailureSwitch::next()
{
    std::lock_guard lock(mutex_);
    if (count_ == 0)
        return std::nullopt;
    if (skip_ > 0) {
        --skip_;
        return std::nullopt;
    }
    if (count_ > 0)
        --count_;
    return error_;
}

FailureSwitch& create_event_failure()
{
    static auto* instance = new FailureSwitch;
    return *instance;
}

}  // namespace tellvane::win32

using namespace tellvane::win32;

// Unnamed events only: this layer has no namespace of shared objects.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name != nullptr) {
        fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (auto error = create_event_failure().next()) {
        fail(*error);
        return nullptr;
    }
    HANDLE handle = add_handle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
    if (!handle) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    succeed();
    return handle;
}

BOOL SetEvent(HANDLE event)
{
    auto object = find_handle_as<Event>(event);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    object->set();
    return succeed();
}

BOOL ResetEvent(HANDLE event)
{
    auto object = find_handle_as<Event>(event);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    object->reset();
    return succeed();
}

// The wait holds its own reference, so closing the handle meanwhile cannot pull the object away.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto object = find_handle_as<Waitable>(handle);
    if (!object) {
        fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    DWORD result = object->wait(milliseconds);
    succeed();
    return result;
}
