// The calls that set and query an open device: its event mask, state and time-outs, its error
// and queue status, purge and queue sizes.
#include "dcb_termios.h"
#include "line_watch_point.h"
#include "serial_device.h"

namespace tellvane::win32 {

namespace {
constexpr DWORD kKnownEvents = 0x1FFF;
constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
}  // namespace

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
        watch_line(LineEvent::RateSet, this, [&](LineNews& news) { news.value = dcb->BaudRate; });  // watch point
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
    if (const std::uint64_t quick = quick_status_.load(std::memory_order_acquire); quick & kQuickStatusValid) {
        if (errors)
            *errors = 0;
        if (stat) {
            *stat = COMSTAT{};
            stat->cbInQue = static_cast<DWORD>(quick & kQueuedBytes);
        }
        return succeed();
    }
    return observed({CommOperation::ClearCommError}, [&](Lock&) {
        if (DWORD error = top_up_input(input_.empty()))
            return fail(error);
        DWORD line_errors = 0;
        DWORD out_queue = 0;
        if (!hang_up_seen_) {
            line_errors = backend_->line_errors(input_news_ || input_.empty());
            input_news_ = false;
            if (line_errors)
                watch_line(LineEvent::LineErrors, this, [&](LineNews& news) { news.value = line_errors; });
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

}  // namespace tellvane::win32
