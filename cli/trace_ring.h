// The bounded buffer between the threads that make calls and the thread that writes the trace.
// A caller only copies one record under a short lock and never waits for the writer: when the
// ring is full the record is dropped and counted, and the writer says so in the trace.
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
    // Sleeps until records are there or the ring is closed, then takes all of them.
    void take(Batch& batch);

    // Wakes the writer for good: take() then returns what is left, and closed once empty.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable filled_;
    std::vector<TraceRecord> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
    bool writer_asleep_ = false;
    bool closed_ = false;
};

}  // namespace tellvane::trace
