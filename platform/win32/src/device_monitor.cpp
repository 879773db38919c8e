// One monitor thread per open device. It sleeps in poll() on the device and a wake-up eventfd.
// While someone reads the device and its queue has room, it keeps watching for input and moves
// each arrival into the queue with one read; a quiet line costs no CPU at all, and callers that
// re-arm a wait need not wake it.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace tellvane::win32 {

void SerialDevice::wake_monitor()
{
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void SerialDevice::note_hang_up()
{
    if (!hang_up_seen_) {
        hang_up_seen_ = true;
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

// A read error ends what waits for input; the monitor stops reading until a caller asks again.
void SerialDevice::input_failed(DWORD error)
{
    input_wanted_ = false;
    complete(pending_read_, error, pending_read_ ? pending_read_->bytes : 0);
    if (mask_ & EV_RXCHAR)
        complete(pending_wait_, error, 0);
}

int SerialDevice::poll_timeout_ms() const
{
    std::optional<Clock::time_point> nearest;
    auto consider = [&](const std::optional<Clock::time_point>& deadline) {
        if (deadline && (!nearest || *deadline < *nearest))
            nearest = deadline;
    };
    if (pending_read_) {
        consider(pending_read_->total_deadline);
        consider(pending_read_->interval_deadline);
    }
    if (pending_write_)
        consider(pending_write_->total_deadline);
    if (!nearest)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*nearest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void SerialDevice::monitor_loop()
{
    // Named so that per-thread figures (perf, /proc) can tell it apart.
    pthread_setname_np(pthread_self(), "comm-monitor");
    Lock lock(mutex_);
    while (!stopping_) {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
        // After a hang-up the descriptor reports POLLHUP forever; it is not watched any more.
        watching_fd_ = needs_descriptor();
        watching_ = watching_fd_ ? wanted_events() : 0;
        if (watching_fd_) {
            fds[1].fd = backend_->poll_fd();
            fds[1].events = watching_;
        }
        int timeout = poll_timeout_ms();
        lock.unlock();
        int ready = ::poll(fds, 2, timeout);
        int poll_errno = errno;
        lock.lock();
        if (ready < 0 && poll_errno != EINTR) {
            // Cannot happen with two valid descriptors; end what is pending rather than spin.
            note_hang_up();
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(wake_fd_, &count, sizeof count);
        }
        if (!stopping_)
            service(fds[1].fd >= 0 ? fds[1].revents : 0);
    }
}

void SerialDevice::service(short revents)
{
    if (revents && backend_->hung_up(revents))
        note_hang_up();
    if (!hang_up_seen_ && (revents & POLLIN)) {
        if (DWORD error = fill_input(true))
            input_failed(error);
    }
    if (!hang_up_seen_) {
        if (pending_read_)
            service_read();
        if (pending_write_)
            service_write();
        if (pending_wait_ && (mask_ & EV_RXCHAR) && !input_.empty())
            complete(pending_wait_, ERROR_SUCCESS, 0, EV_RXCHAR);
    }
    if (hang_up_seen_) {
        complete(pending_read_, ERROR_BAD_COMMAND, pending_read_ ? pending_read_->bytes : 0);
        complete(pending_write_, ERROR_BAD_COMMAND, pending_write_ ? pending_write_->bytes : 0);
        if (pending_wait_ && !hang_up_reported_) {
            hang_up_reported_ = true;
            complete(pending_wait_, ERROR_BAD_COMMAND, 0);
        }
    }
}

void SerialDevice::service_read()
{
    RequestState& request = *pending_read_;
    if (request.bytes < request.length) {
        std::size_t got = input_.take(request.read_buffer + request.bytes, request.length - request.bytes);
        if (got) {
            request.bytes += static_cast<DWORD>(got);
            if (request.interval_ms)
                request.interval_deadline = Clock::now() + std::chrono::milliseconds(request.interval_ms);
        }
    }
    auto now = Clock::now();
    bool full = request.bytes == request.length;
    bool first = request.return_on_first_bytes && request.bytes > 0;
    bool timed_out = (request.total_deadline && now >= *request.total_deadline) ||
                     (request.interval_deadline && now >= *request.interval_deadline);
    // A time-out is a successful end with the bytes read so far.
    if (full || first || timed_out)
        complete(pending_read_, ERROR_SUCCESS, request.bytes);
}

void SerialDevice::service_write()
{
    RequestState& request = *pending_write_;
    IoResult put = backend_->write(request.write_buffer + request.bytes, request.length - request.bytes);
    if (put.error) {
        complete(pending_write_, put.error, request.bytes);
        return;
    }
    if (put.hung_up) {
        note_hang_up();
        return;
    }
    written_ = true;
    request.bytes += static_cast<DWORD>(put.bytes);
    bool timed_out = request.total_deadline && Clock::now() >= *request.total_deadline;
    if (request.bytes == request.length || timed_out)
        complete(pending_write_, ERROR_SUCCESS, request.bytes);
}

}  // namespace tellvane::win32
