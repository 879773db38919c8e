// An open device's life (its monitor started and joined), and the threads that finish its
// pending requests.
//
// One monitor thread per open device. It sleeps in epoll_wait() on the device and a wake-up
// eventfd. While someone reads the device and its queue has room, it keeps watching for input and
// moves each arrival into the queue with one read; a quiet line costs no CPU at all, and callers
// that re-arm a wait need not wake it.
//
// A thread that blocks on the event of a pending EV_RXCHAR wait watches the device itself, so an
// arrival wakes that one thread, which reads, completes the wait and goes on: one wake-up per
// arrival instead of the monitor's and then the waiter's. Both watch through exclusive epoll
// entries, the waiter's queued ahead: the kernel hands an arrival to the first entry whose owner
// sleeps, so the monitor takes over whenever the waiter is busy or gone.
#include "serial_device.h"
#include "line_watch_point.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tellvane::win32 {

namespace {
// Threads that block on waits of one device, each with its own watch set; more fall back to the
// monitor.
constexpr std::size_t kMaxWatchers = 4;

std::uint32_t epoll_events_of(short events)
{
    std::uint32_t result = 0;
    if (events & POLLIN)
        result |= EPOLLIN;
    if (events & POLLOUT)
        result |= EPOLLOUT;
    return result;
}

short poll_events_of(std::uint32_t events)
{
    return static_cast<short>(events & (EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP));
}

void drain_eventfd(int fd)
{
    std::uint64_t count;
    (void)!::read(fd, &count, sizeof count);
}

// What epoll_wait reported on a watch set of one wake-up eventfd and the device: drains the
// eventfd, and gives the device's events as poll() would.
short device_events(const epoll_event* events, int ready, int wake_fd)
{
    short revents = 0;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == wake_fd)
            drain_eventfd(wake_fd);
        else
            revents = poll_events_of(events[i].events);
    }
    return revents;
}
}  // namespace

SerialDevice::SerialDevice(std::unique_ptr<DeviceBackend> backend, std::shared_ptr<CallObserver> observer)
    : backend_(std::move(backend)),
      observer_(std::move(observer)),
      quick_status_allowed_(!observer_ && backend_->answers_from_queue())
{
    timeouts_ = backend_->initial_timeouts();
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    monitor_epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_fd_;
    if (monitor_epoll_ < 0 || epoll_ctl(monitor_epoll_, EPOLL_CTL_ADD, wake_fd_, &wake) != 0) {
        int err = errno;
        ::close(wake_fd_);
        if (monitor_epoll_ >= 0)
            ::close(monitor_epoll_);
        throw std::system_error(err, std::generic_category(), "epoll");
    }
    try {
        monitor_ = std::thread([this] { monitor_loop(); });
    } catch (...) {
        // No destructor runs for a constructor that throws: give the descriptors back here.
        ::close(wake_fd_);
        ::close(monitor_epoll_);
        throw;
    }
}

SerialDevice::~SerialDevice()
{
    shut_down();
    watchers_.clear();
    ::close(monitor_epoll_);
    ::close(wake_fd_);
}

// Ends every pending request with 995, then stops and joins the monitor: once this returns, no
// OVERLAPPED or mask word of this device is written again.
void SerialDevice::shut_down()
{
    {
        Lock lock = take_lock();
        if (!closed_) {
            closed_ = true;
            complete(pending_read_, ERROR_OPERATION_ABORTED, pending_read_ ? pending_read_->bytes : 0);
            complete(pending_write_, ERROR_OPERATION_ABORTED, pending_write_ ? pending_write_->bytes : 0);
            complete(pending_wait_, ERROR_OPERATION_ABORTED, 0);
        }
        stopping_ = true;
        wake_monitor();
    }
    if (monitor_.joinable())
        monitor_.join();
    backend_->close();
}

void SerialDevice::on_close()
{
    {
        Lock lock = take_lock();
        if (observer_)
            observer_->observe(CommCall{CommOperation::CloseHandle, true, 0});
    }
    shut_down();
    watch_line(LineEvent::Closed, this);  // watch point: the monitor has ended, nothing more is queued
}

SerialDevice::InputWatcher::~InputWatcher()
{
    if (epoll >= 0)
        ::close(epoll);
    if (wake >= 0)
        ::close(wake);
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

// Changes the monitor's entry for the device only when what it watches changed, or when a new
// watcher must come first: an entry is queued at the end, and an exclusive entry cannot be
// modified, only taken out and put in again.
void SerialDevice::queue_monitor(bool watch, short events)
{
    if (watch == monitor_queued_ && (!watch || events == monitor_events_) && !requeue_monitor_)
        return;
    requeue_monitor_ = false;
    const int fd = backend_->poll_fd();
    if (monitor_queued_)
        ::epoll_ctl(monitor_epoll_, EPOLL_CTL_DEL, fd, nullptr);
    monitor_queued_ = false;
    monitor_events_ = events;
    if (!watch)
        return;
    epoll_event entry{};
    entry.events = epoll_events_of(events) | EPOLLEXCLUSIVE;
    entry.data.fd = fd;
    if (::epoll_ctl(monitor_epoll_, EPOLL_CTL_ADD, fd, &entry) == 0)
        monitor_queued_ = true;
    else
        note_hang_up();  // the device cannot be watched: end what is pending rather than hang
}

void SerialDevice::monitor_loop()
{
    // Named so that per-thread figures (perf, /proc) can tell it apart.
    pthread_setname_np(pthread_self(), "comm-monitor");
    Lock lock = take_lock();
    while (!stopping_) {
        // After a hang-up the descriptor reports POLLHUP forever; it is not watched any more.
        watching_fd_ = needs_descriptor();
        watching_ = watching_fd_ ? wanted_events() : 0;
        queue_monitor(watching_fd_, watching_);
        int timeout = poll_timeout_ms();
        lock.unlock();
        epoll_event events[2];
        int ready = ::epoll_wait(monitor_epoll_, events, 2, timeout);
        int wait_errno = errno;
        retake(lock);
        if (ready < 0 && wait_errno != EINTR) {
            // Cannot happen with a valid epoll descriptor; end what is pending rather than spin.
            note_hang_up();
        }
        short revents = device_events(events, ready, wake_fd_);
        if (!stopping_)
            service(monitor_queued_ ? revents : 0);
    }
}

SerialDevice::InputWatcher* SerialDevice::watcher_of_this_thread()
{
    const auto self = std::this_thread::get_id();
    for (auto& watcher : watchers_)
        if (watcher->thread == self)
            return watcher.get();
    if (watchers_.size() >= kMaxWatchers)
        return nullptr;
    auto watcher = std::make_unique<InputWatcher>();
    watcher->thread = self;
    watcher->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    watcher->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watcher->epoll < 0 || watcher->wake < 0)
        return nullptr;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = watcher->wake;
    epoll_event device{};
    device.events = EPOLLIN | EPOLLEXCLUSIVE;
    device.data.fd = backend_->poll_fd();
    if (::epoll_ctl(watcher->epoll, EPOLL_CTL_ADD, watcher->wake, &wake) != 0 ||
        ::epoll_ctl(watcher->epoll, EPOLL_CTL_ADD, device.data.fd, &device) != 0)
        return nullptr;
    requeue_monitor_ = true;
    wake_monitor();
    return watchers_.emplace_back(std::move(watcher)).get();
}

// The caller blocks on the event of the pending wait `request`: until the event is set (by the
// wait's end or by anyone's SetEvent) it sleeps on the device and the event together, and serves
// an arrival as the monitor would. False, having waited for nothing, when this thread cannot
// watch (no EV_RXCHAR, a line that hung up, no watch set to be had): the caller then sleeps on the
// event alone and the monitor serves the device.
bool SerialDevice::watch_while_waiting(Lock& lock, const std::shared_ptr<RequestState>& request, Event& event)
{
    auto can_watch = [&] { return request == pending_wait_ && (mask_ & EV_RXCHAR) && !hang_up_seen_ && !closed_; };
    if (!can_watch())
        return false;
    InputWatcher* watcher = watcher_of_this_thread();
    if (!watcher)
        return false;
    // Once the device cannot be watched any more, the rest of the wait is on the event alone.
    auto wait_on_event_alone = [&] {
        lock.unlock();
        event.wait(INFINITE);
        retake(lock);
        return true;
    };
    while (event.add_poller(watcher->wake)) {
        if (!can_watch()) {
            event.remove_poller(watcher->wake);
            return wait_on_event_alone();
        }
        lock.unlock();
        epoll_event events[2];
        int ready = ::epoll_wait(watcher->epoll, events, 2, -1);
        int wait_errno = errno;
        retake(lock);
        event.remove_poller(watcher->wake);
        if (ready < 0 && wait_errno != EINTR)
            return wait_on_event_alone();
        short revents = device_events(events, ready, watcher->wake);
        if (revents && !closed_ && !stopping_)
            service(revents);
    }
    return true;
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
