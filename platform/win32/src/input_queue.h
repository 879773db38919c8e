// The driver-side input queue of a serial device: a bounded FIFO of received bytes that the
// device fills with one read() and callers drain from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tellvane::win32 {

class InputQueue {
public:
    // Sizes are clamped to this range: a request is a recommendation, never an allocation order.
    static constexpr std::size_t kSmallest = 16;
    static constexpr std::size_t kLargest = 1u << 20;
    static constexpr std::size_t kDefault = 4096;

    explicit InputQueue(std::size_t capacity = kDefault);

    std::size_t size() const { return tail_ - head_; }
    bool empty() const { return head_ == tail_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t room() const { return size() < capacity_ ? capacity_ - size() : 0; }

    // New capacity; bytes already queued are kept even when they exceed it.
    void resize(std::size_t capacity);
    // Contiguous space for room() bytes at the end; commit() says how many were written there.
    std::span<std::uint8_t> free_space();
    void commit(std::size_t count);
    // Moves up to `length` bytes out, oldest first; returns how many.
    std::size_t take(std::uint8_t* out, std::size_t length);
    void clear() { head_ = tail_ = 0; }

private:
    std::vector<std::uint8_t> storage_;
    std::size_t capacity_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

}  // namespace tellvane::win32
