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
    explicit ReferenceReader(const std::string& devicePath);  // opens and sets the line raw
    ~ReferenceReader();
    ReferenceReader(const ReferenceReader&) = delete;
    ReferenceReader& operator=(const ReferenceReader&) = delete;

    std::size_t BytesRead() const { return m_bytes; }
    // Watch for the next byte `mark`; Wait() blocks until it has arrived, or the reader stopped.
    void Expect(unsigned char mark);
    void Wait();

private:
    void Run();

    int m_fd = -1;
    int m_stop = -1;  // eventfd
    std::atomic<std::size_t> m_bytes{0};
    std::atomic<int> m_awaited{-1};  // the byte a waiter wants, else -1
    std::atomic<bool> m_arrived{false};
    std::thread m_thread;
};

}  // namespace line_rate
