// Kernel objects behind handles (events, threads, devices) and the handle table.
#pragma once

#include "win32/windows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tellvane::win32 {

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

// Setting, resetting and waiting on a signalled event stay in user space: the mutex and the
// condition variable are touched only while a thread sleeps on the event.
class Event final : public Waitable {
public:
    Event(bool manual_reset, bool initial_state) : manual_reset_(manual_reset), signalled_(initial_state) {}
    void set();
    void reset();
    DWORD wait(DWORD milliseconds) override;
    // A thread that sleeps in poll or epoll on `fd` (an eventfd) and this event together: set()
    // writes to it while it is added. False, and nothing added, when the event was signalled
    // (and, for an auto-reset event, taken) already.
    bool add_poller(int fd);
    void remove_poller(int fd);
    // Signalled? An auto-reset event is taken.
    bool try_take();
    // Signalled, taking nothing.
    bool signalled() const { return signalled_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manual_reset_;
    std::atomic<bool> signalled_;
    std::atomic<int> sleepers_{0};
    std::vector<int> pollers_;
};

HANDLE add_handle(std::shared_ptr<KernelObject> object);
// Bumped by every removal, after the slot was emptied: what a thread looked up before it may be
// gone.
extern constinit std::atomic<std::uint64_t> g_handle_removals;
inline std::uint64_t handle_removals()
{
    return g_handle_removals.load(std::memory_order_acquire);
}
std::shared_ptr<KernelObject> find_handle(HANDLE handle);
std::shared_ptr<KernelObject> remove_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(find_handle(handle));
}

// Deadline helper shared by waits: INFINITE means none.
using Clock = std::chrono::steady_clock;
std::optional<Clock::time_point> deadline_after(DWORD milliseconds);

}  // namespace tellvane::win32
