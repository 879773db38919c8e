// Plays the far end of a serial line on a pseudo-terminal's master: paced as a USB adapter
// delivers 115200 8N1 (11,520 bytes/s in 1 ms ticks of 11-12 bytes), or flat out. Runs on its own
// thread, which stop() ends at once even while the line is full.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace line_rate {

class Feeder {
public:
    // Bytes of the stream never take `kEndMark`; a flood ends with it, so the reader can tell
    // that the last byte arrived.
    static constexpr std::uint8_t kEndMark = 0xFF;

    Feeder(int master_fd, const char* thread_name);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    void start_paced(std::chrono::milliseconds span);  // 11,520 bytes/s for `span`
    void start_flood(std::size_t bytes);               // `bytes` as fast as the line takes them
    void wait();                                       // until the current run has written everything
    void stop();                                       // ends the current run early
    std::size_t written() const { return written_; }

private:
    void run(bool paced, std::chrono::milliseconds span, std::size_t bytes);
    bool write_all(const std::uint8_t* data, std::size_t size);

    int master_;
    int stop_;  // eventfd
    const char* name_;
    std::thread thread_;
    std::atomic<std::size_t> written_{0};
};

}  // namespace line_rate
