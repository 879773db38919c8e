// An open serial device: configuration, status queries, purge and close. The overlapped
// requests are in overlapped.cpp, the thread that finishes them in device_monitor.cpp.
#include "call_trace_point.h"
#include "internal.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tellvane::win32 {

namespace {
constexpr DWORD kKnownEvents = 0x1FFF;
constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
}  // namespace

SerialDevice::SerialDevice(std::unique_ptr<DeviceBackend> backend, std::shared_ptr<CallObserver> observer)
    : backend_(std::move(backend)), observer_(std::move(observer))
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
        Lock lock(mutex_);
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
        Lock lock(mutex_);
        if (observer_)
            observer_->observe(CommCall{CommOperation::CloseHandle, true, 0});
    }
    shut_down();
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

BOOL SerialDevice::set_mask(DWORD mask)
{
    return observed({.operation = CommOperation::SetCommMask, .value = mask}, [&](Lock&) {
        if (mask & ~kKnownEvents)
            return fail(ERROR_INVALID_PARAMETER);
        mask_ = mask;
        if (!(mask & EV_RXCHAR))
            input_wanted_ = false;
        // A pending wait ends successfully with an empty mask.
        complete(pending_wait_, ERROR_SUCCESS, 0, 0);
        wake_monitor();
        return succeed();
    });
}

BOOL SerialDevice::get_mask(DWORD* mask)
{
    return observed({CommOperation::GetCommMask}, [&](Lock&) {
        if (!mask)
            return fail(ERROR_INVALID_PARAMETER);
        *mask = mask_;
        return succeed();
    });
}

// Reports the device's own settings until a SetCommState succeeded; from then on exactly what it
// wrote, including the fields termios cannot hold.
BOOL SerialDevice::get_state(DCB* dcb)
{
    return observed({CommOperation::GetCommState}, [&](Lock&) {
        if (!dcb)
            return fail(ERROR_INVALID_PARAMETER);
        if (state_) {
            *dcb = *state_;
            return succeed();
        }
        DCB actual{};
        if (DWORD error = backend_->read_state(actual))
            return fail(error);
        *dcb = actual;
        return succeed();
    });
}

BOOL SerialDevice::set_state(const DCB* dcb)
{
    return observed({.operation = CommOperation::SetCommState, .dcb = dcb}, [&](Lock&) {
        if (!dcb || !is_valid_dcb(*dcb))
            return fail(ERROR_INVALID_PARAMETER);
        if (DWORD error = backend_->apply_state(*dcb))
            return fail(error);
        state_ = *dcb;
        return succeed();
    });
}

BOOL SerialDevice::get_timeouts(COMMTIMEOUTS* timeouts)
{
    return observed({CommOperation::GetCommTimeouts}, [&](Lock&) {
        if (!timeouts)
            return fail(ERROR_INVALID_PARAMETER);
        *timeouts = timeouts_;
        return succeed();
    });
}

BOOL SerialDevice::set_timeouts(const COMMTIMEOUTS* timeouts)
{
    return observed({.operation = CommOperation::SetCommTimeouts, .timeouts = timeouts}, [&](Lock&) {
        // All three read values MAXDWORD has no meaning.
        if (!timeouts ||
            (timeouts->ReadIntervalTimeout == MAXDWORD && timeouts->ReadTotalTimeoutMultiplier == MAXDWORD &&
             timeouts->ReadTotalTimeoutConstant == MAXDWORD))
            return fail(ERROR_INVALID_PARAMETER);
        timeouts_ = *timeouts;
        return succeed();
    });
}

// Served from the input queue; a hung-up line reports empty queues, and on failure the COMSTAT
// is left as it was.
BOOL SerialDevice::clear_error(DWORD* errors, COMSTAT* stat)
{
    return observed({CommOperation::ClearCommError}, [&](Lock&) {
        if (DWORD error = top_up_input(input_.empty()))
            return fail(error);
        DWORD line_errors = 0;
        DWORD out_queue = 0;
        if (!hang_up_seen_) {
            line_errors = backend_->line_errors(input_news_ || input_.empty());
            input_news_ = false;
            if (written_)
                out_queue = backend_->output_queued();
        }
        if (errors)
            *errors = line_errors;
        if (stat) {
            *stat = COMSTAT{};
            stat->cbInQue = static_cast<DWORD>(input_.size());
            stat->cbOutQue = out_queue;
        }
        watch_what_is_wanted();
        return succeed();
    });
}

// ABORT ends this layer's own pending transfers (termios has no such thing); CLEAR flushes.
BOOL SerialDevice::purge(DWORD flags)
{
    return observed({.operation = CommOperation::PurgeComm, .value = flags}, [&](Lock&) {
        if (flags & ~kPurgeFlags)
            return fail(ERROR_INVALID_PARAMETER);
        if (flags & PURGE_TXABORT)
            complete(pending_write_, ERROR_OPERATION_ABORTED, pending_write_ ? pending_write_->bytes : 0);
        if (flags & PURGE_RXABORT)
            complete(pending_read_, ERROR_OPERATION_ABORTED, pending_read_ ? pending_read_->bytes : 0);
        if (flags & PURGE_RXCLEAR)
            input_.clear();
        if (!hang_up_seen_) {
            if (DWORD error = backend_->clear_queues(flags & PURGE_RXCLEAR, flags & PURGE_TXCLEAR))
                return fail(error);
        }
        wake_monitor();
        return succeed();
    });
}

// The input size sizes the device's own queue (within bounds); Linux's output queue has a fixed
// size, so that one is a request that is checked and kept.
BOOL SerialDevice::setup(DWORD in_queue, DWORD out_queue)
{
    return observed({.operation = CommOperation::SetupComm, .value = in_queue, .value2 = out_queue}, [&](Lock&) {
        if (in_queue == 0 || out_queue == 0)
            return fail(ERROR_INVALID_PARAMETER);
        input_.resize(in_queue);
        watch_what_is_wanted();
        return succeed();
    });
}

std::shared_ptr<SerialDevice> find_device(HANDLE handle)
{
    return find_handle_as<SerialDevice>(handle);
}

}  // namespace tellvane::win32
