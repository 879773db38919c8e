// The program's trace: installed as the tracer of both layers, it copies each call into a ring
// on the caller's thread and words and writes the lines on a thread of its own, so a slow file
// never holds up the receiver. Lines the ring had no room for are counted and said.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "output_file.h"
#include "trace_render.h"
#include "trace_ring.h"

namespace tellvane::trace {

// About half a second of a line at 115,200 baud traced in full (some 60,000 lines a second), for
// a writer the system holds up; 4.5 MiB a buffer, two buffers.
inline constexpr std::size_t kRingRecords = 32768;

// Opens `path` for the trace, as open_output_file does.
inline std::optional<int> open_trace_file(const std::string& path, std::string& problem)
{
    return open_output_file(path, "the trace", problem);
}

class TraceWriter final : public win32::CallTracer, public afx::FrameworkTracer {
public:
    // Told once, on the writer's thread, when writing stops for good: the lines on file by then
    // and why ("no space left on device").
    using StopReport = std::function<void(std::uint64_t lines, const std::string& problem)>;

    // Writes to `fd`, which it closes when `owns_fd`; the calling thread is named "ui".
    TraceWriter(int fd, bool owns_fd, ProgramNames names, std::size_t capacity = kRingRecords, StopReport on_stop = {});
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void call_returned(const win32::TracedCall& call) override;
    void driver_step(const win32::DriverStep& step) override;
    void framework_step(const afx::TracedFrameworkStep& step) override;

    // Writes what is left and a closing line with the counts, then stops the writer thread.
    // Records told afterwards are dropped without a word. Returns false when writing failed.
    // A failed write (the reader left, the disk is full) stops the writing, never the program:
    // what is told afterwards is counted as dropped.
    bool finish();

    // So far, lines written in full or dropped (the writer fell behind, or writing stopped);
    // any thread may ask.
    std::uint64_t lines_written() const { return written_.load(); }
    std::uint64_t lines_dropped() const { return dropped_.load(); }
    // Lines that reached the file in full.
    std::uint64_t lines_on_file() const { return lines_on_file_.load(); }
    // Why writing stopped, empty when it did not; read it after finish().
    const std::string& write_problem() const { return write_problem_; }

private:
    void push(TraceRecord record);
    void run();
    const std::string& thread_name(const TraceRecord& record);
    bool write_out(const std::string& text);
    bool write_lines(const std::string& text, std::uint64_t lines);
    void stop_writing(int error, const std::string& text, std::size_t done);

    const std::chrono::steady_clock::time_point start_;
    const ProgramNames names_;
    const int fd_;
    const bool owns_fd_;
    TraceRing ring_;
    // Writer thread only, until finish() has joined it.
    std::unordered_map<DWORD, std::string> thread_names_;
    std::unordered_map<std::uintptr_t, unsigned> record_events_;  // OVERLAPPED address -> its event
    DWORD ui_thread_;
    int other_threads_ = 0;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> lines_on_file_{0};
    std::atomic<bool> stopped_{false};
    std::string write_problem_;
    const StopReport on_stop_;
    bool finished_ = false;
    std::thread writer_;
};

// The program's one trace: opens `path` (standard error when empty) and installs a writer in
// both layers. False with `problem` set when the file cannot be written.
bool start_trace(const std::string& path, ProgramNames names, std::string& problem);
// Uninstalls and finishes the trace started, if any. A trace file that could not be written in
// full has been said on standard error once, when it stopped. Safe to call more than once.
void finish_trace();

}  // namespace tellvane::trace
