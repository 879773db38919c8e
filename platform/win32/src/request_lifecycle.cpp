// The rules of an overlapped request: starting one resets the record's event; it completes at
// once (TRUE, event signalled, Internal 0, InternalHigh bytes), fails at once (FALSE, its error
// in Internal, no signal) or is pending (FALSE, 997, Internal STATUS_PENDING) until complete()
// ends it. Every write to a record or mask word happens under the device lock, which
// GetOverlappedResult also takes.
#include "call_trace_point.h"
#include "remembered_objects.h"
#include "serial_device.h"

#include <algorithm>
#include <atomic>

namespace tellvane::win32 {

namespace {
constexpr std::size_t kRememberedRecords = 32;

// The events this thread's transfers signal; a receiver names the same one with every read.
thread_local RememberedObjects<Event> t_events;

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

const std::shared_ptr<Event>& SerialDevice::event_named(HANDLE handle)
{
    return t_events.find(handle);
}

std::shared_ptr<RequestState>* SerialDevice::request_of(const OVERLAPPED* record)
{
    for (auto& request : requests_)
        if (request->record == record)
            return &request;
    return nullptr;
}

std::shared_ptr<RequestState> SerialDevice::find_request(const OVERLAPPED* record)
{
    auto* request = request_of(record);
    return request ? *request : nullptr;
}

// Admits a record for a new request, its event reset. nullptr with the last error set when the
// record is refused, or when the observer fails the call: then through the record, as a device would.
// A record used again keeps its state block and, when it names the same event, the reference to it.
RequestState* SerialDevice::begin(Lock&, TransferKind kind, OVERLAPPED* record)
{
    // This layer does overlapped transfers only.
    if (!record) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* known = request_of(record);
    // A record still in flight belongs to its request; refuse without touching it.
    if (known && (*known)->pending) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::shared_ptr<Event>* event = nullptr;
    if (record->hEvent) {
        event = &event_named(record->hEvent);
        if (!*event) {
            fail(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        (*event)->reset();
    }
    if (!known) {
        if (requests_.size() >= kRememberedRecords) {
            auto idle = std::find_if(requests_.begin(), requests_.end(), [](auto& r) { return !r->pending; });
            requests_.erase(idle);
        }
        known = &requests_.emplace_back(std::make_shared<RequestState>());
    }
    RequestState& request = **known;
    request.restart(record, kind);
    if (!event)
        request.event.reset();
    else if (request.event != *event)
        request.event = *event;
    if (failure_) {
        fail_at_once(request, *failure_);
        return nullptr;
    }
    return &request;
}

BOOL SerialDevice::complete_at_once(RequestState& request, DWORD bytes, DWORD mask)
{
    request.pending = false;
    request.error = ERROR_SUCCESS;
    request.bytes = bytes;
    publish(request.record, status_from_error(ERROR_SUCCESS), bytes);
    if (request.mask_out)
        publish_mask(request.mask_out, mask);
    // A quick read leaves the event of the record's last transfer set: resetting and setting it
    // again within the call would show no one anything.
    if (request.event && !request.event->signalled())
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

BOOL SerialDevice::go_pending(RequestState& started)
{
    std::shared_ptr<RequestState> request = *request_of(started.record);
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
    // Trace point: the device, not the program, ended a wait or a read.
    if (request->kind == TransferKind::Wait)
        trace_driver({.action = DriverAction::WaitCompleted,
                      .overlapped = request->record,
                      .mask = error ? 0 : mask,
                      .error = error});
    else if (request->kind == TransferKind::Read)
        trace_driver({.action = DriverAction::ReadCompleted,
                      .overlapped = request->record,
                      .error = error,
                      .data = request->read_buffer,
                      .data_length = bytes});
}

}  // namespace tellvane::win32
