// The bounded buffer between the threads that read the port and the thread that writes the
// capture: two buffers of a fixed capacity, one filled by the readers, one emptied by the writer,
// swapped under a short lock. Unlike the trace's ring it never drops: a reader that finds it full
// waits for room, for a bounded time, and is told how much it placed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace tellvane::capture {

class CaptureBuffer {
public:
    // Holds at most `capacity` bytes; the writer is woken at once when `wake_at` are there (or a
    // reader waits for room), otherwise it lets bytes gather for the `linger` take() is given.
    CaptureBuffer(std::size_t capacity, std::size_t wake_at);

    // Copies all of `bytes` in, waiting for room while the buffer is full. Returns how many it
    // placed: fewer only when a wait for room lasted `patience` without the writer taking
    // anything, or when the buffer is closed.
    std::size_t put(std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience);

    // Sleeps until bytes are there, lets more gather for up to `linger` unless the writer is
    // wanted sooner, then swaps them into `batch` (its old contents are dropped, its storage
    // becomes the buffer readers fill next). False, with `batch` empty, once closed and empty.
    bool take(std::vector<std::uint8_t>& batch, std::chrono::milliseconds linger);

    // For good: waiting readers give up at once and later ones place nothing; take() returns what
    // is left, then false.
    void close();

    // Bytes put() was given so far, placed or not. Counted under the lock readers take anyway.
    std::uint64_t offered();

private:
    bool writer_wanted() const;
    void wake_writer();

    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable room_;
    const std::size_t capacity_;
    const std::size_t wake_at_;
    std::vector<std::uint8_t> filling_;
    std::uint64_t offered_ = 0;
    int waiting_for_room_ = 0;
    // The writer sleeps and no one has woken it yet.
    bool writer_asleep_ = false;
    bool closed_ = false;
};

}  // namespace tellvane::capture
