// One monitor thread per open device. It sleeps in poll() on the device and a wake-up eventfd,
// watching the device only while a request needs it, so an idle port costs no CPU at all.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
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
        wake_monitor();
    }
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
    Lock lock(mutex_);
    while (!stopping_) {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
        // After a hang-up the descriptor reports POLLHUP forever; it is not watched any more.
        if (!hang_up_seen_ && (pending_read_ || pending_write_ || pending_wait_)) {
            fds[1].fd = backend_->poll_fd();
            if (pending_read_ || (pending_wait_ && (mask_ & EV_RXCHAR)))
                fds[1].events |= POLLIN;
            if (pending_write_)
                fds[1].events |= POLLOUT;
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
    if (!hang_up_seen_) {
        if (pending_read_)
            service_read();
        if (pending_write_)
            service_write();
        if (pending_wait_ && (mask_ & EV_RXCHAR) && input_queued() > 0)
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
        IoResult got = backend_->read(request.read_buffer + request.bytes, request.length - request.bytes);
        if (got.error) {
            complete(pending_read_, got.error, request.bytes);
            return;
        }
        if (got.hung_up) {
            note_hang_up();
            return;
        }
        if (got.bytes) {
            request.bytes += static_cast<DWORD>(got.bytes);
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
    request.bytes += static_cast<DWORD>(put.bytes);
    bool timed_out = request.total_deadline && Clock::now() >= *request.total_deadline;
    if (request.bytes == request.length || timed_out)
        complete(pending_write_, ERROR_SUCCESS, request.bytes);
}

}  // namespace tellvane::win32
