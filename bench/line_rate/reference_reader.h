// The yardstick: what a bare C reader pays per byte. On its own thread it waits with poll(),
// reads one byte and formats the same status text into a buffer, byte after byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace line_rate {

class ReferenceReader {
public:
    explicit ReferenceReader(const std::string& device_path);  // opens and sets the line raw
    ~ReferenceReader();
    ReferenceReader(const ReferenceReader&) = delete;
    ReferenceReader& operator=(const ReferenceReader&) = delete;

    std::size_t bytes_read() const { return bytes_; }
    // Watch for the next byte `mark`; wait() blocks until it has arrived, or the reader stopped.
    void expect(unsigned char mark);
    void wait();

private:
    void run();

    int fd_ = -1;
    int stop_ = -1;  // eventfd
    std::atomic<std::size_t> bytes_{0};
    std::atomic<int> awaited_{-1};  // the byte a waiter wants, else -1
    std::atomic<bool> arrived_{false};
    std::thread thread_;
};

}  // namespace line_rate
