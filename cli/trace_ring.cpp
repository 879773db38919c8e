#include "trace_ring.h"

namespace tellvane::trace {

TraceRing::TraceRing(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity)
{}

void TraceRing::push(const TraceRecord& record)
{
    std::lock_guard lock(mutex_);
    if (count_ == slots_.size()) {
        ++dropped_;
        return;
    }
    slots_[(head_ + count_) % slots_.size()] = record;
    ++count_;
    // One wake-up per sleep of the writer, not one per record.
    if (writer_asleep_) {
        writer_asleep_ = false;
        filled_.notify_one();
    }
}

void TraceRing::take(Batch& batch)
{
    batch.records.clear();
    std::unique_lock lock(mutex_);
    while (count_ == 0 && dropped_ == 0 && !closed_) {
        writer_asleep_ = true;
        filled_.wait(lock);
    }
    writer_asleep_ = false;
    batch.records.reserve(count_);
    for (; count_ > 0; --count_) {
        batch.records.push_back(slots_[head_]);
        head_ = (head_ + 1) % slots_.size();
    }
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
