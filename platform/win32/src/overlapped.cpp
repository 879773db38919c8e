// The rules of an overlapped request: starting one resets the record's event; it completes at
// once (TRUE, event signalled, Internal 0, InternalHigh bytes), fails at once (FALSE, its error
// in Internal, no signal) or is pending (FALSE, 997, Internal STATUS_PENDING). Every write to a
// record or mask word happens under the device lock, which GetOverlappedResult also takes.
#include "call_trace_point.h"
#include "internal.h"

#include <algorithm>
#include <atomic>

namespace tellvane::win32 {

namespace {
constexpr std::size_t kRememberedRecords = 32;
constexpr std::uint64_t kLongestTimeoutMs = 24ull * 24 * 3600 * 1000;

std::optional<Clock::time_point> total_deadline(DWORD multiplier, DWORD constant, DWORD length)
{
    std::uint64_t total = std::uint64_t{multiplier} * length + constant;
    if (total == 0)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(std::min(total, kLongestTimeoutMs));
}

// Callers may look at Internal while the request is in flight, as Windows allows; so the
// status is stored atomically, after the byte count it vouches for.
void publish(OVERLAPPED* record, ULONG_PTR status, ULONG_PTR bytes)
{
    std::atomic_ref<ULONG_PTR>(record->InternalHigh).store(bytes, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(record->Internal).store(status, std::memory_order_release);
}

// The caller's mask word, likewise: it may be looked at before the wait has ended.
void publish_mask(DWORD* mask, DWORD value)
{
    std::atomic_ref<DWORD>(*mask).store(value, std::memory_order_release);
}
}  // namespace

std::shared_ptr<RequestState> SerialDevice::find_request(const OVERLAPPED* record)
{
    for (auto& request : requests_)
        if (request->record == record)
            return request;
    return nullptr;
}

// Admits a record for a new request, its event reset. nullptr with the last error set when the
// record is refused, or when the observer fails the call: then through the record, as a device would.
std::shared_ptr<RequestState> SerialDevice::begin(Lock&, TransferKind kind, OVERLAPPED* record)
{
    // This layer does overlapped transfers only.
    if (!record) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto request = find_request(record);
    // A record still in flight belongs to its request; refuse without touching it.
    if (request && request->pending) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Event> event;
    if (record->hEvent) {
        event = find_handle_as<Event>(record->hEvent);
        if (!event) {
            fail(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        event->reset();
    }
    if (!request) {
        if (requests_.size() >= kRememberedRecords) {
            auto idle = std::find_if(requests_.begin(), requests_.end(), [](auto& r) { return !r->pending; });
            requests_.erase(idle);
        }
        request = requests_.emplace_back(std::make_shared<RequestState>());
    }
    *request = RequestState{};
    request->record = record;
    request->kind = kind;
    request->event = std::move(event);
    if (failure_) {
        fail_at_once(*request, *failure_);
        return nullptr;
    }
    return request;
}

BOOL SerialDevice::complete_at_once(RequestState& request, DWORD bytes, DWORD mask)
{
    request.pending = false;
    request.error = ERROR_SUCCESS;
    request.bytes = bytes;
    publish(request.record, status_from_error(ERROR_SUCCESS), bytes);
    if (request.mask_out)
        publish_mask(request.mask_out, mask);
    if (request.event)
        request.event->set();
    return succeed();
}

BOOL SerialDevice::fail_at_once(RequestState& request, DWORD error)
{
    request.pending = false;
    request.error = error;
    request.bytes = 0;
    publish(request.record, status_from_error(error), 0);
    return fail(error);
}

BOOL SerialDevice::go_pending(std::shared_ptr<RequestState> request)
{
    request->pending = true;
    publish(request->record, STATUS_PENDING, 0);
    switch (request->kind) {
    case TransferKind::Read:
        pending_read_ = std::move(request);
        break;
    case TransferKind::Write:
        pending_write_ = std::move(request);
        break;
    case TransferKind::Wait:
        pending_wait_ = std::move(request);
        break;
    }
    bool timed = (pending_read_ && (pending_read_->total_deadline || pending_read_->interval_ms)) ||
                 (pending_write_ && pending_write_->total_deadline);
    if (timed)
        wake_monitor();
    else
        watch_what_is_wanted();
    return fail(ERROR_IO_PENDING);
}

void SerialDevice::complete(std::shared_ptr<RequestState>& slot, DWORD error, DWORD bytes, DWORD mask)
{
    if (!slot)
        return;
    auto request = std::move(slot);
    slot.reset();
    request->pending = false;
    request->error = error;
    request->bytes = bytes;
    publish(request->record, status_from_error(error), bytes);
    if (request->mask_out)
        publish_mask(request->mask_out, error ? 0 : mask);
    if (request->event)
        request->event->set();
    request_done_.notify_all();
    // Trace point: the device, not the program, ended a wait.
    if (request->kind == TransferKind::Wait)
        trace_driver({.action = DriverAction::WaitCompleted,
                      .overlapped = request->record,
                      .mask = error ? 0 : mask,
                      .error = error});
}

// Reads what is queued (from memory once the queue holds it); if that is not enough, the monitor
// finishes the read per the time-outs.
BOOL SerialDevice::read(void* buffer, DWORD length, DWORD* done, OVERLAPPED* record)
{
    return observed({.operation = CommOperation::ReadFile, .value = length}, [&](Lock& lock) {
        if (!buffer && length)
            return fail(ERROR_INVALID_PARAMETER);
        if (done)
            *done = 0;
        auto request = begin(lock, TransferKind::Read, record);
        if (!request)
            return FALSE;
        // One transfer of a kind at a time: a second one would take bytes ahead of the first.
        if (pending_read_)
            return fail_at_once(*request, ERROR_INVALID_PARAMETER);
        if (hang_up_seen_)
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        input_wanted_ = true;
        if (DWORD error = top_up_input(length > input_.size()))
            return fail_at_once(*request, error);
        if (hang_up_seen_)
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        std::size_t taken = input_.take(bytes, length);
        watch_what_is_wanted();
        const COMMTIMEOUTS& t = timeouts_;
        bool at_once =
            t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        bool first_bytes = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                           t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
        auto count = static_cast<DWORD>(taken);
        if (count == length || at_once || (first_bytes && count > 0)) {
            if (done)
                *done = count;
            return complete_at_once(*request, count);
        }
        request->read_buffer = bytes;
        request->length = length;
        request->bytes = count;
        if (first_bytes) {
            request->return_on_first_bytes = true;
            request->total_deadline = total_deadline(0, t.ReadTotalTimeoutConstant, 0);
        } else {
            request->total_deadline = total_deadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, length);
            request->interval_ms = t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout;
            if (request->interval_ms && count > 0)
                request->interval_deadline = Clock::now() + std::chrono::milliseconds(request->interval_ms);
        }
        return go_pending(std::move(request));
    });
}

// Writes what the device takes now; the rest is written by the monitor from the caller's buffer.
BOOL SerialDevice::write(const void* buffer, DWORD length, DWORD* done, OVERLAPPED* record)
{
    return observed({.operation = CommOperation::WriteFile, .value = length}, [&](Lock& lock) {
        if (!buffer && length)
            return fail(ERROR_INVALID_PARAMETER);
        if (done)
            *done = 0;
        auto request = begin(lock, TransferKind::Write, record);
        if (!request)
            return FALSE;
        if (pending_write_)
            return fail_at_once(*request, ERROR_INVALID_PARAMETER);
        if (hang_up_seen_)
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        IoResult put = length ? backend_->write(bytes, length) : IoResult{};
        if (put.error)
            return fail_at_once(*request, put.error);
        if (put.hung_up) {
            note_hang_up();
            return fail_at_once(*request, ERROR_BAD_COMMAND);
        }
        written_ = true;
        auto count = static_cast<DWORD>(put.bytes);
        if (count == length) {
            if (done)
                *done = count;
            return complete_at_once(*request, count);
        }
        request->write_buffer = bytes;
        request->length = length;
        request->bytes = count;
        request->total_deadline =
            total_deadline(timeouts_.WriteTotalTimeoutMultiplier, timeouts_.WriteTotalTimeoutConstant, length);
        return go_pending(std::move(request));
    });
}

// EV_RXCHAR is level-triggered: bytes already queued complete the wait at once. After a hang-up
// the first wait fails; later ones stay pending until SetCommMask or CloseHandle end them, so a
// caller that re-arms after each failure sleeps instead of spinning.
BOOL SerialDevice::wait_event(DWORD* mask, OVERLAPPED* record)
{
    return observed({CommOperation::WaitCommEvent}, [&](Lock& lock) {
        if (!mask)
            return fail(ERROR_INVALID_PARAMETER);
        auto request = begin(lock, TransferKind::Wait, record);
        if (!request)
            return FALSE;
        if (mask_ == 0 || pending_wait_)
            return fail_at_once(*request, ERROR_INVALID_PARAMETER);
        if (mask_ & EV_RXCHAR) {
            input_wanted_ = true;
            if (DWORD error = top_up_input(input_.empty()))
                return fail_at_once(*request, error);
        }
        DWORD queued = (mask_ & EV_RXCHAR) ? static_cast<DWORD>(input_.size()) : 0;
        request->mask_out = mask;
        if (hang_up_seen_) {
            if (!hang_up_reported_) {
                hang_up_reported_ = true;
                return fail_at_once(*request, ERROR_BAD_COMMAND);
            }
            return go_pending(std::move(request));
        }
        if (queued > 0)
            return complete_at_once(*request, 0, EV_RXCHAR);
        return go_pending(std::move(request));
    });
}

// With wait TRUE this waits on the record's event, not on the request: another thread's SetEvent
// wakes the caller, who then hears 996 while the request stays armed.
BOOL SerialDevice::overlapped_result(OVERLAPPED* record, DWORD* bytes, BOOL wait)
{
    Lock lock(mutex_);
    if (!record)
        return fail(ERROR_INVALID_PARAMETER);
    auto request = find_request(record);
    if (!request)
        return fail(ERROR_INVALID_PARAMETER);
    if (request->pending && wait) {
        if (auto event = request->event) {
            if (!watch_while_waiting(lock, request, *event)) {
                lock.unlock();
                event->wait(INFINITE);
                lock.lock();
            }
        } else {
            request_done_.wait(lock, [&] { return !request->pending; });
        }
    }
    if (request->pending)
        return fail(ERROR_IO_INCOMPLETE);
    if (bytes)
        *bytes = request->bytes;
    return request->error ? fail(request->error) : succeed();
}

}  // namespace tellvane::win32
