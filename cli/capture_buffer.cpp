/*
 * Hands bytes from reading threads to one writing thread by filling a vector under a mutex and
 * swapping it whole for the writer's emptied one, so a slow write holds up no reader until the
 * buffer is full. filled_ wakes the writer and room_ wakes the readers; close() sets the flag that
 * both sides test after waiting.
 */
#include "capture_buffer.h"

#include <algorithm>

namespace tellvane::capture {

// capacity_ must stay declared before wake_at_, which is clamped against it: sizes of 3 and 0 give
// 3 and 1, and the minimum capacity of 1 keeps the clamp's bounds in order.
CaptureBuffer::CaptureBuffer(std::size_t capacity, std::size_t wake_at)
    : capacity_(std::max<std::size_t>(capacity, 1)), wake_at_(std::clamp<std::size_t>(wake_at, 1, capacity_))
{
    filling_.reserve(capacity_);
}

// Call with mutex_ held.
bool CaptureBuffer::writer_wanted() const
{
    return closed_ || waiting_for_room_ > 0 || filling_.size() >= wake_at_;
}

std::size_t CaptureBuffer::put(std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience)
{
    std::unique_lock lock(mutex_);
    offered_ += bytes.size();
    std::size_t placed = 0;
    while (placed < bytes.size() && !closed_) {
        const std::size_t room = capacity_ - filling_.size();
        if (room == 0) {
            ++waiting_for_room_;
            wake_writer();
            // The patience starts afresh at each wait, so a long put() may outlast it in total
            // while the writer keeps taking.
            const bool got_room =
                room_.wait_for(lock, patience, [this] { return closed_ || filling_.size() < capacity_; });
            --waiting_for_room_;
            if (!got_room)
                break;
            continue;
        }
        const bool was_empty = filling_.empty();
        const std::size_t count = std::min(room, bytes.size() - placed);
        filling_.insert(filling_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(placed),
                        bytes.begin() + static_cast<std::ptrdiff_t>(placed + count));
        placed += count;
        // The writer sleeps without a time-out while there is nothing, so the first byte wakes it;
        // after that it wakes on its own time, or for a buffer filling up.
        if (was_empty || filling_.size() >= wake_at_)
            wake_writer();
    }
    return placed;
}

// Once per sleep: a reader that finds the writer already woken, but not yet running, saves the
// system call.
void CaptureBuffer::wake_writer()
{
    if (!writer_asleep_)
        return;
    writer_asleep_ = false;
    filled_.notify_one();
}

bool CaptureBuffer::take(std::vector<std::uint8_t>& batch, std::chrono::milliseconds linger)
{
    batch.clear();
    std::unique_lock lock(mutex_);
    while (!closed_ && filling_.empty()) {
        writer_asleep_ = true;
        filled_.wait(lock);
    }
    // Fixed once, so that wake-ups while bytes gather do not extend the linger.
    const auto deadline = std::chrono::steady_clock::now() + linger;
    while (!writer_wanted()) {
        writer_asleep_ = true;
        if (filled_.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    writer_asleep_ = false;
    if (filling_.empty())
        return false;
    batch.swap(filling_);
    // The storage swapped in may be smaller than the capacity; reserving here keeps put() from
    // reallocating.
    if (filling_.capacity() < capacity_)
        filling_.reserve(capacity_);
    if (waiting_for_room_ > 0)
        room_.notify_all();
    return true;
}

std::uint64_t CaptureBuffer::offered()
{
    std::lock_guard lock(mutex_);
    return offered_;
}

void CaptureBuffer::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    filled_.notify_all();
    room_.notify_all();
}

}  // namespace tellvane::capture
