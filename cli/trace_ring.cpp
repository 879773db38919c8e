#include "trace_ring.h"

namespace tellvane::trace {

TraceRing::TraceRing(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity)
{
    filling_.reserve(capacity_);
}

void TraceRing::push(const TraceRecord& record)
{
    std::lock_guard lock(mutex_);
    if (filling_.size() == capacity_) {
        ++dropped_;
        return;
    }
    filling_.push_back(record);  // never allocates: the buffer holds capacity_ from the start
    // One wake-up per sleep of the writer, not one per record.
    if (writer_asleep_) {
        writer_asleep_ = false;
        filled_.notify_one();
    }
}

void TraceRing::take(Batch& batch)
{
    // The writer's buffer is made ready outside the lock, so that the swap below is all a
    // caller can ever wait for.
    batch.records.clear();
    batch.records.reserve(capacity_);
    std::unique_lock lock(mutex_);
    while (filling_.empty() && dropped_ == 0 && !closed_) {
        writer_asleep_ = true;
        filled_.wait(lock);
    }
    writer_asleep_ = false;
    filling_.swap(batch.records);
    batch.dropped_after = dropped_;
    dropped_ = 0;
    batch.closed = closed_ && batch.records.empty() && batch.dropped_after == 0;
}

void TraceRing::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    filled_.notify_one();
}

}  // namespace tellvane::trace
