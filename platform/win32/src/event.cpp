// Events and waits on handles.
#include "call_trace_point.h"
#include "kernel_objects.h"
#include "last_error.h"
#include "layer_hooks.h"

#include <unistd.h>

#include <algorithm>

namespace tellvane::win32 {

std::optional<Clock::time_point> deadline_after(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// The flag and the sleeper count are both sequentially consistent: a setter that sees no sleeper
// is seen by any waiter that counts itself in afterwards, so no wake-up is lost.
void Event::set()
{
    signalled_.store(true);
    if (sleepers_.load() == 0)
        return;
    // Under the mutex, so the notification cannot fall between a sleeper's check and its sleep.
    std::lock_guard lock(mutex_);
    if (manual_reset_)
        changed_.notify_all();
    else
        changed_.notify_one();
    std::uint64_t one = 1;
    for (int fd : pollers_)
        (void)!::write(fd, &one, sizeof one);
}

bool Event::add_poller(int fd)
{
    std::lock_guard lock(mutex_);
    sleepers_.fetch_add(1);
    if (try_take()) {
        sleepers_.fetch_sub(1);
        return false;
    }
    pollers_.push_back(fd);
    return true;
}

void Event::remove_poller(int fd)
{
    std::lock_guard lock(mutex_);
    std::erase(pollers_, fd);
    sleepers_.fetch_sub(1);
}

// Only set() and the waiters order themselves against each other; a reset needs no fence.
void Event::reset()
{
    signalled_.store(false, std::memory_order_release);
}

// An auto-reset event is taken by exactly one waiter.
bool Event::try_take()
{
    if (manual_reset_)
        return signalled_.load();
    bool expected = true;
    return signalled_.compare_exchange_strong(expected, false);
}

DWORD Event::wait(DWORD milliseconds)
{
    if (try_take())
        return WAIT_OBJECT_0;
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    auto deadline = deadline_after(milliseconds);
    std::unique_lock lock(mutex_);
    sleepers_.fetch_add(1);
    bool taken = true;
    if (deadline)
        taken = changed_.wait_until(lock, *deadline, [this] { return try_take(); });
    else
        changed_.wait(lock, [this] { return try_take(); });
    sleepers_.fetch_sub(1);
    return taken ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace tellvane::win32

using namespace tellvane::win32;

namespace {

// Unnamed events only: this layer has no namespace of shared objects.
HANDLE create_event(BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name != nullptr) {
        fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (const LayerHooks* hooks = layer_hooks(); hooks && hooks->event_creation_failure) {
        if (auto error = hooks->event_creation_failure()) {
            fail(*error);
            return nullptr;
        }
    }
    HANDLE handle = add_handle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
    if (!handle) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    succeed();
    return handle;
}

BOOL reset_event(HANDLE event)
{
    auto object = find_handle_as<Event>(event);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    object->reset();
    return succeed();
}

// The wait holds its own reference, so closing the handle meanwhile cannot pull the object away.
DWORD wait_for(HANDLE handle, DWORD milliseconds)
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

}  // namespace

// Each function ends with its trace point.

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    HANDLE handle = create_event(manualReset, initialState, name);
    trace_call(TracedFunction::CreateEventA, nullptr, reinterpret_cast<std::uintptr_t>(handle), [&](TracedCall& call) {
        call.values[0] = static_cast<DWORD>(manualReset);
        call.values[1] = static_cast<DWORD>(initialState);
        call.name = name;
    });
    return handle;
}

BOOL SetEvent(HANDLE event)
{
    auto object = find_handle_as<Event>(event);
    if (!object) {
        BOOL result = fail(ERROR_INVALID_HANDLE);
        trace_call(TracedFunction::SetEvent, event, result);
        return result;
    }
    succeed();
    // Traced before the event is set, so that what a woken thread does follows it in the trace.
    trace_call(TracedFunction::SetEvent, event, TRUE);
    object->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    BOOL result = reset_event(event);
    trace_call(TracedFunction::ResetEvent, event, result);
    return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    DWORD result = wait_for(handle, milliseconds);
    trace_call(TracedFunction::WaitForSingleObject, handle, result,
               [&](TracedCall& call) { call.values[0] = milliseconds; });
    return result;
}
