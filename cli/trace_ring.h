// The bounded buffer between the threads that make calls and the thread that writes the trace:
// two buffers of a fixed capacity, one filled by the callers, one emptied by the writer, swapped
// under a short lock. A caller only copies one record and never waits for the writer's work:
// when the buffer is full the record is dropped and counted, and the writer says so.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "trace_record.h"

namespace tellvane::trace {

class TraceRing {
public:
    explicit TraceRing(std::size_t capacity);

    // Copies the record in, or counts it as dropped when the ring is full.
    void push(const TraceRecord& record);

    struct Batch {
        std::vector<TraceRecord> records;  // oldest first
        std::uint64_t dropped_after = 0;   // records dropped since the last batch; all newer than these
        bool closed = false;               // close() was called and nothing is left
    };
    // Sleeps until records are there or the ring is closed, then takes all of them; `batch`'s
    // own buffer becomes the one callers fill next.
    void take(Batch& batch);

    // Wakes the writer for good: take() then returns what is left, and closed once empty.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable filled_;
    const std::size_t capacity_;
    std::vector<TraceRecord> filling_;
    std::uint64_t dropped_ = 0;
    bool writer_asleep_ = false;
    bool closed_ = false;
};

}  // namespace tellvane::trace
