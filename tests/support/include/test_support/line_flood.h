// A sender that never pauses: a thread writes a counting byte pattern (0, 1, ..., 255, 0, ...)
// into a pseudo-terminal's master as fast as the line takes it, until the flood is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace test_support {

class LineFlood {
public:
    // Starts at once; `master_fd` stays the caller's and must outlive the flood. Start it once the
    // far end has opened the line: a line closed with its buffer full is not written again.
    explicit LineFlood(int master_fd);
    ~LineFlood();  // stops the writer and joins it
    LineFlood(const LineFlood&) = delete;
    LineFlood& operator=(const LineFlood&) = delete;

    std::uint64_t bytes_sent() const { return sent_.load(std::memory_order_relaxed); }

private:
    void run();

    int master_;
    int stop_fd_ = -1;
    int saved_flags_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::thread writer_;
};

}  // namespace test_support
