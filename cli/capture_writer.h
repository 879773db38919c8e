// The program's capture: every byte the program reads from its port, raw and in order, written
// to a file by a thread of its own. It listens where the trace does: a ReadFile that completed
// at once gives its bytes as it returns, a pending one as the device ends it, so every byte read
// is told exactly once. Nothing is dropped: a reader that finds the buffer full waits for the
// writer. A writer that takes nothing for kPatience (a hung disk) is given up, as is a file that
// fails (a full file system); the program goes on, and what was not written is counted and said.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "capture_buffer.h"
#include "win32/call_trace.h"

namespace tellvane::capture {

// Some 20 seconds of a line at 115,200 baud; a healthy disk empties it in milliseconds.
inline constexpr std::size_t kBufferBytes = 256 * 1024;
// How long a reader waits for room, and the program at its end for the file, before the capture
// is given up: far longer than any disk that still works takes.
inline constexpr std::chrono::milliseconds kPatience{3000};

struct CaptureSettings {
    std::size_t buffer_bytes = kBufferBytes;
    std::chrono::milliseconds patience = kPatience;
    // How long bytes may wait before they are written, when they come slowly: `tail -f` on the
    // file follows within this, and a slow line costs a few writes a second.
    std::chrono::milliseconds linger{200};
};

class CaptureWriter final : public win32::CallTracer {
public:
    // Writes to `fd`, which it owns; `path` names the file in messages. Messages go to `messages`
    // (a descriptor, standard error in the program).
    CaptureWriter(int fd, std::string path, CaptureSettings settings = {}, int messages = 2);
    ~CaptureWriter() override;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    void call_returned(const win32::TracedCall& call) override;
    void driver_step(const win32::DriverStep& step) override;

    // Writes what is left and closes the file, waiting at most the patience for it; says on the
    // message descriptor how many bytes were not written, when any were not. Bytes told
    // afterwards are counted as not written. True when every byte read is in the file.
    bool finish();

    // So far; any thread may ask.
    std::uint64_t bytes_read() { return buffer_.offered() + passed_by_.load(); }
    std::uint64_t bytes_written() const { return written_.load(); }

private:
    void keep(const std::uint8_t* data, std::size_t length);
    void run();
    void give_up(const std::string& why);
    void say(const std::string& line) const;

    const std::string path_;
    const CaptureSettings settings_;
    const int fd_;
    const int messages_;
    CaptureBuffer buffer_;
    // Bytes told after the capture stopped, which no longer go through the buffer.
    std::atomic<std::uint64_t> passed_by_{0};
    std::atomic<std::uint64_t> written_{0};
    // The capture stopped: a write failed or the writer was given up. Readers then only count.
    std::atomic<bool> stopped_{false};
    // finish() has begun: a reader that finds no room then is not a sign of a hung disk.
    std::atomic<bool> finishing_{false};
    std::mutex done_mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    bool finished_ = false;
    std::thread writer_;
};

// The program's one capture: opens `path` and listens on the Win32 layer beside a trace that is
// already there. False with `problem` set when the file cannot be written.
bool start_capture(const std::string& path, std::string& problem);
// Stops listening and finishes the capture started, if any. Safe to call more than once.
void finish_capture();

}  // namespace tellvane::capture
