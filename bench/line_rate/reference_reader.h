// The yardsticks: what a bare C reader pays. On its own thread it waits with poll(), reads and
// formats the same status text into a buffer for every byte it read. With a read size of 1 it
// reads byte after byte, as the program's per-byte calls would cost if each were a system call;
// with 4096 it takes each tick's bytes with one wake and one read, the floor of any reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace line_rate {

class ReferenceReader {
public:
    // Opens the line and sets it raw; reads up to `read_size` bytes at a time on a thread named
    // `thread_name`.
    ReferenceReader(const std::string& device_path, std::size_t read_size, const char* thread_name);
    ~ReferenceReader();
    ReferenceReader(const ReferenceReader&) = delete;
    ReferenceReader& operator=(const ReferenceReader&) = delete;

    std::size_t bytes_read() const { return bytes_; }
    // Watch for the next byte `mark`; wait() blocks until it has arrived, or the reader stopped.
    void expect(unsigned char mark);
    void wait();

private:
    void run();

    const std::size_t read_size_;
    const char* const name_;
    int fd_ = -1;
    int stop_ = -1;  // eventfd
    std::atomic<std::size_t> bytes_{0};
    std::atomic<int> awaited_{-1};  // the byte a waiter wants, else -1
    std::atomic<bool> arrived_{false};
    std::thread thread_;
};

}  // namespace line_rate
