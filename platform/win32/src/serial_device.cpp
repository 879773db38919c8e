// The state every part of an open device shares: its input queue, what the observer is told,
// and what the monitor must watch. The parts build on this one: the settings calls
// (comm_settings.cpp), a request's life cycle (request_lifecycle.cpp), the requests themselves
// (overlapped.cpp) and the threads that finish them (device_monitor.cpp).
#include "call_trace_point.h"
#include "line_watch_point.h"
#include "serial_device.h"

#include <poll.h>
#include <unistd.h>

namespace tellvane::win32 {

SerialDevice::Lock SerialDevice::take_lock()
{
    Lock lock(mutex_);
    void_quick_status();
    return lock;
}

void SerialDevice::retake(Lock& lock)
{
    lock.lock();
    void_quick_status();
}

// Only a publish under the lock makes the word valid, so a void word stays void while the lock is
// held; the acquire load still sees what a quick read did before it voided the word on its way out.
// Otherwise voiding needs no fence of its own: whatever the holder does that another thread can see
// (a record's status, an event, the unlock) is a release that orders it before.
void SerialDevice::void_quick_status()
{
    std::uint64_t word = quick_status_.load(std::memory_order_acquire);
    if (word == 0)
        return;
    word = quick_status_.fetch_and(~kQuickStatusValid, std::memory_order_acquire) & ~kQuickStatusValid;
    while (word & kClaimedByRead) {
        // A read from memory, short and never blocked; it wakes this thread when it ends.
        quick_status_.wait(word, std::memory_order_acquire);
        word = quick_status_.load(std::memory_order_acquire);
    }
    quick_status_.store(0, std::memory_order_relaxed);
}

// The conditions under which clear_error's rule only reports the queue: bytes queued (so nothing
// is fetched), none arrived since the last query (so no error counters are asked), nothing
// written (no output count), no hang-up, and nothing more for the monitor to watch.
std::uint64_t SerialDevice::quiet_status() const
{
    bool quiet = quick_status_allowed_ && !closed_ && !hang_up_seen_ && !input_news_ && !written_ && !input_.empty() &&
                 !(wanted_events() & ~watching_) && (watching_fd_ || !needs_descriptor());
    return quiet ? kQuickStatusValid | input_.size() : 0;
}

void SerialDevice::publish_status()
{
    quick_status_.store(quiet_status(), std::memory_order_release);
}

void SerialDevice::tell_observer(const ObservedCall& call, BOOL result)
{
    CommCall told{call.operation, result != FALSE, GetLastError()};
    told.value = call.value;
    told.value2 = call.value2;
    if (call.dcb)
        told.dcb = *call.dcb;
    if (call.timeouts)
        told.timeouts = *call.timeouts;
    observer_->observe(told);
}

// Moves what the descriptor holds into the queue with one read; a read error is returned.
DWORD SerialDevice::fill_input(bool by_monitor)
{
    if (hang_up_seen_)
        return ERROR_SUCCESS;
    bool was_empty = input_.empty();
    auto space = input_.free_space();
    if (space.empty())
        return ERROR_SUCCESS;
    IoResult got = backend_->read(space.data(), space.size());
    if (got.error)
        return got.error;
    if (got.hung_up) {
        note_hang_up();
        return ERROR_SUCCESS;
    }
    input_.commit(got.bytes);
    if (got.bytes) {
        input_news_ = true;
        watch_line(LineEvent::Received, this, [&](LineNews& news) {  // watch point, timed as the read returned
            news.data = space.data();
            news.length = got.bytes;
        });
        // Trace point: bytes moved from the line into the input queue.
        trace_driver(
            {.action = DriverAction::InputQueued, .data = space.data(), .data_length = static_cast<DWORD>(got.bytes)});
    }
    emptied_ = got.bytes < space.size();
    if (by_monitor && !was_empty && got.bytes)
        reader_behind_ = true;
    if (!by_monitor && !got.bytes)
        reader_behind_ = false;
    return ERROR_SUCCESS;
}

// Everything the descriptor holds is either queued or will wake the monitor: poll() is
// level-triggered, so bytes that came while nobody watched are seen once it watches again.
bool SerialDevice::descriptor_drained() const
{
    return emptied_ && (watching_ & POLLIN);
}

// A caller reads for itself when the queue is empty (or it wants more than is queued) and the
// monitor would not bring the bytes in by itself.
// A back end that can tell cheaply is always asked, so its news (bytes, a hang-up) show at once.
DWORD SerialDevice::top_up_input(bool wants_more)
{
    if (hang_up_seen_ || input_.room() == 0)
        return ERROR_SUCCESS;
    if (!backend_->readable_now() && (!wants_more || descriptor_drained()))
        return ERROR_SUCCESS;
    return fill_input(false);
}

void SerialDevice::wake_monitor()
{
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void SerialDevice::note_hang_up()
{
    if (!hang_up_seen_) {
        hang_up_seen_ = true;
        watch_line(LineEvent::HungUp, this);  // watch point
        // What the line delivered is gone with it, as a terminal discards it.
        input_.clear();
        wake_monitor();
    }
}

short SerialDevice::wanted_events() const
{
    if (hang_up_seen_)
        return 0;
    short events = 0;
    bool waiting = pending_read_ || (pending_wait_ && (mask_ & EV_RXCHAR));
    bool reader = waiting || (input_wanted_ && !reader_behind_);
    if (reader && input_.room() > 0)
        events |= POLLIN;
    if (pending_write_)
        events |= POLLOUT;
    return events;
}

// A pending request also needs the hang-up that poll() reports whatever it is asked.
bool SerialDevice::needs_descriptor() const
{
    return !hang_up_seen_ && (wanted_events() || pending_read_ || pending_write_ || pending_wait_);
}

// Wakes the monitor only when it must poll for more than it does now. Once woken it recomputes
// what to watch before it sleeps again, so it counts as watching from here on.
void SerialDevice::watch_what_is_wanted()
{
    short wanted = wanted_events();
    bool needs = needs_descriptor();
    if ((wanted & ~watching_) || (needs && !watching_fd_)) {
        wake_monitor();
        watching_ |= wanted;
        watching_fd_ = watching_fd_ || needs;
    }
}

}  // namespace tellvane::win32
