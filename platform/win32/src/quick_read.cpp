// A receiver's ReadFile of bytes already queued on a quiet device, served without the device lock.
//
// The quick status word holds only while a status query would be answered from the queue alone
// (publish_status). A read claims the device by setting a bit in that word; a lock holder voids the
// word and, finding the bit, waits for the claim to end, so the reader has the device to itself as
// if it held the lock. It goes on only where the rule under the lock would complete the read at
// once from the queue and change nothing else: a record this device used before, not in flight,
// naming the event it named then; no read pending; all that is asked queued, and room left in the
// queue, so the monitor watches as it did.
#include "serial_device.h"

namespace tellvane::win32 {

std::uint64_t SerialDevice::claim_for_read(DWORD length)
{
    std::uint64_t word = quick_status_.load(std::memory_order_relaxed);
    if (!(word & kQuickStatusValid) || (word & kClaimedByRead) || (word & kQueuedBytes) < length)
        return 0;
    if (!quick_status_.compare_exchange_strong(word, word | kClaimedByRead, std::memory_order_acquire,
                                               std::memory_order_relaxed))
        return 0;
    return word | kClaimedByRead;
}

void SerialDevice::end_claim(std::uint64_t claimed, std::uint64_t status)
{
    if (quick_status_.compare_exchange_strong(claimed, status, std::memory_order_release, std::memory_order_relaxed))
        return;
    // A lock holder voided the word meanwhile and waits for this claim to end.
    quick_status_.store(0, std::memory_order_release);
    quick_status_.notify_all();
}

bool SerialDevice::read_queued(void* buffer, DWORD length, DWORD* done, OVERLAPPED* record)
{
    if (!buffer || !record)
        return false;
    const std::uint64_t claimed = claim_for_read(length);
    if (!claimed)
        return false;
    std::shared_ptr<RequestState>* known = request_of(record);
    RequestState* request = known ? known->get() : nullptr;
    const std::shared_ptr<Event>* event = record->hEvent ? &event_named(record->hEvent) : nullptr;
    const bool same_event = request && (event ? *event && request->event == *event : !request->event);
    if (!same_event || request->pending || pending_read_ || !input_wanted_ || input_.size() < length ||
        input_.room() == 0) {
        end_claim(claimed, claimed & ~kClaimedByRead);
        return false;
    }
    request->restart(record, TransferKind::Read);
    const auto count = static_cast<DWORD>(input_.take(static_cast<std::uint8_t*>(buffer), length));
    if (done)
        *done = count;
    complete_at_once(*request, count);
    // Only the queue changed, and what stays queued is still answered from memory.
    end_claim(claimed, input_.empty() ? 0 : kQuickStatusValid | input_.size());
    return true;
}

}  // namespace tellvane::win32
