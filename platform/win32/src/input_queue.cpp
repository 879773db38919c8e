// Bytes live in one block; the live part is moved to the front only when new bytes need the
// space behind it, which a receiver that drains the queue rarely makes happen.
#include "input_queue.h"

#include <algorithm>
#include <cstring>

namespace tellvane::win32 {

InputQueue::InputQueue(std::size_t capacity)
{
    resize(capacity);
}

void InputQueue::resize(std::size_t capacity)
{
    capacity_ = std::clamp(capacity, kSmallest, kLargest);
    std::vector<std::uint8_t> storage(std::max(capacity_, size()));
    std::copy(storage_.begin() + static_cast<std::ptrdiff_t>(head_),
              storage_.begin() + static_cast<std::ptrdiff_t>(tail_), storage.begin());
    tail_ = size();
    head_ = 0;
    storage_ = std::move(storage);
}

std::span<std::uint8_t> InputQueue::free_space()
{
    std::size_t wanted = room();
    if (wanted == 0)
        return {};
    if (storage_.size() - tail_ < wanted) {
        std::memmove(storage_.data(), storage_.data() + head_, size());
        tail_ -= head_;
        head_ = 0;
    }
    return {storage_.data() + tail_, wanted};
}

void InputQueue::commit(std::size_t count)
{
    tail_ += std::min(count, storage_.size() - tail_);
}

std::size_t InputQueue::take(std::uint8_t* out, std::size_t length)
{
    std::size_t count = std::min(length, size());
    if (count)
        std::memcpy(out, storage_.data() + head_, count);
    head_ += count;
    if (head_ == tail_)
        head_ = tail_ = 0;
    return count;
}

}  // namespace tellvane::win32
