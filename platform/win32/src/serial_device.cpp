// An open serial device: configuration, status queries, purge and close. The overlapped
// requests are in overlapped.cpp, the thread that finishes them in device_monitor.cpp.
#include "internal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tellvane::win32 {

using testing::Call;
using testing::Operation;

namespace {
constexpr DWORD kKnownEvents = 0x1FFF;
constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
}  // namespace

SerialDevice::SerialDevice(std::unique_ptr<DeviceBackend> backend) : backend_(std::move(backend))
{
    timeouts_ = backend_->initial_timeouts();
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    monitor_ = std::thread([this] { monitor_loop(); });
}

SerialDevice::~SerialDevice()
{
    shut_down();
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
        backend_->record(Call{Operation::CloseHandle, true, 0});
    }
    shut_down();
}

BOOL SerialDevice::finish(Call call, BOOL result)
{
    call.succeeded = result != FALSE;
    call.error = GetLastError();
    backend_->record(call);
    return result;
}

std::optional<DWORD> SerialDevice::injected(Operation operation)
{
    return backend_->injected_failure(operation);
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
    if (got.bytes)
        input_news_ = true;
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
    Lock lock(mutex_);
    Call call{Operation::SetCommMask, false, 0};
    call.value = mask;
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::SetCommMask))
        return finish(call, fail(*error));
    if (mask & ~kKnownEvents)
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    mask_ = mask;
    if (!(mask & EV_RXCHAR))
        input_wanted_ = false;
    // A pending wait ends successfully with an empty mask.
    complete(pending_wait_, ERROR_SUCCESS, 0, 0);
    wake_monitor();
    return finish(call, succeed());
}

BOOL SerialDevice::get_mask(DWORD* mask)
{
    Lock lock(mutex_);
    Call call{Operation::GetCommMask, false, 0};
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::GetCommMask))
        return finish(call, fail(*error));
    if (!mask)
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    *mask = mask_;
    return finish(call, succeed());
}

// Reports the device's own settings until a SetCommState succeeded; from then on exactly what it
// wrote, including the fields termios cannot hold.
BOOL SerialDevice::get_state(DCB* dcb)
{
    Lock lock(mutex_);
    Call call{Operation::GetCommState, false, 0};
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::GetCommState))
        return finish(call, fail(*error));
    if (!dcb)
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    if (state_) {
        *dcb = *state_;
        return finish(call, succeed());
    }
    DCB actual{};
    if (DWORD error = backend_->read_state(actual))
        return finish(call, fail(error));
    *dcb = actual;
    return finish(call, succeed());
}

BOOL SerialDevice::set_state(const DCB* dcb)
{
    Lock lock(mutex_);
    Call call{Operation::SetCommState, false, 0};
    if (dcb)
        call.dcb = *dcb;
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::SetCommState))
        return finish(call, fail(*error));
    if (!dcb || !is_valid_dcb(*dcb))
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    if (DWORD error = backend_->apply_state(*dcb))
        return finish(call, fail(error));
    state_ = *dcb;
    return finish(call, succeed());
}

BOOL SerialDevice::get_timeouts(COMMTIMEOUTS* timeouts)
{
    Lock lock(mutex_);
    Call call{Operation::GetCommTimeouts, false, 0};
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::GetCommTimeouts))
        return finish(call, fail(*error));
    if (!timeouts)
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    *timeouts = timeouts_;
    return finish(call, succeed());
}

BOOL SerialDevice::set_timeouts(const COMMTIMEOUTS* timeouts)
{
    Lock lock(mutex_);
    Call call{Operation::SetCommTimeouts, false, 0};
    if (timeouts)
        call.timeouts = *timeouts;
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::SetCommTimeouts))
        return finish(call, fail(*error));
    // All three read values MAXDWORD has no meaning.
    if (!timeouts || (timeouts->ReadIntervalTimeout == MAXDWORD && timeouts->ReadTotalTimeoutMultiplier == MAXDWORD &&
                      timeouts->ReadTotalTimeoutConstant == MAXDWORD))
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    timeouts_ = *timeouts;
    return finish(call, succeed());
}

// Served from the input queue; a hung-up line reports empty queues, and on failure the COMSTAT
// is left as it was.
BOOL SerialDevice::clear_error(DWORD* errors, COMSTAT* stat)
{
    Lock lock(mutex_);
    Call call{Operation::ClearCommError, false, 0};
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::ClearCommError))
        return finish(call, fail(*error));
    if (DWORD error = top_up_input(input_.empty()))
        return finish(call, fail(error));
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
    return finish(call, succeed());
}

// ABORT ends this layer's own pending transfers (termios has no such thing); CLEAR flushes.
BOOL SerialDevice::purge(DWORD flags)
{
    Lock lock(mutex_);
    Call call{Operation::PurgeComm, false, 0};
    call.value = flags;
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::PurgeComm))
        return finish(call, fail(*error));
    if (flags & ~kPurgeFlags)
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    if (flags & PURGE_TXABORT)
        complete(pending_write_, ERROR_OPERATION_ABORTED, pending_write_ ? pending_write_->bytes : 0);
    if (flags & PURGE_RXABORT)
        complete(pending_read_, ERROR_OPERATION_ABORTED, pending_read_ ? pending_read_->bytes : 0);
    if (flags & PURGE_RXCLEAR)
        input_.clear();
    if (!hang_up_seen_) {
        if (DWORD error = backend_->clear_queues(flags & PURGE_RXCLEAR, flags & PURGE_TXCLEAR))
            return finish(call, fail(error));
    }
    wake_monitor();
    return finish(call, succeed());
}

// The input size sizes the device's own queue (within bounds); Linux's output queue has a fixed
// size, so that one is a request that is checked and kept.
BOOL SerialDevice::setup(DWORD in_queue, DWORD out_queue)
{
    Lock lock(mutex_);
    Call call{Operation::SetupComm, false, 0};
    call.value = in_queue;
    call.value2 = out_queue;
    if (closed_)
        return finish(call, fail(ERROR_INVALID_HANDLE));
    if (auto error = injected(Operation::SetupComm))
        return finish(call, fail(*error));
    if (in_queue == 0 || out_queue == 0)
        return finish(call, fail(ERROR_INVALID_PARAMETER));
    input_.resize(in_queue);
    watch_what_is_wanted();
    return finish(call, succeed());
}

std::shared_ptr<SerialDevice> find_device(HANDLE handle)
{
    return find_handle_as<SerialDevice>(handle);
}

}  // namespace tellvane::win32
