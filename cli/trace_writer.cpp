#include "trace_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"

namespace tellvane::trace {
namespace {

constexpr const char* kHeading =
    "# time (microseconds since start), thread, call -> result; [device] marks the device's own work\n";

}  // namespace

TraceWriter::TraceWriter(int fd, bool owns_fd, ProgramNames names, std::size_t capacity, StopReport on_stop)
    : start_(std::chrono::steady_clock::now()),
      names_(std::move(names)),
      fd_(fd),
      owns_fd_(owns_fd),
      ring_(capacity),
      ui_thread_(GetCurrentThreadId()),
      on_stop_(std::move(on_stop))
{
    thread_names_[ui_thread_] = "ui";
    writer_ = std::thread([this] { run(); });
}

TraceWriter::~TraceWriter()
{
    finish();
}

// Only copies: the thread may hold a device's lock. GetCurrentThreadId reads a thread-local.
void TraceWriter::push(TraceRecord record)
{
    record.time_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
    record.thread = GetCurrentThreadId();
    ring_.push(record);
}

void TraceWriter::call_returned(const win32::TracedCall& call)
{
    push(record_of(call));
}

void TraceWriter::driver_step(const win32::DriverStep& step)
{
    push(record_of(step));
}

void TraceWriter::framework_step(const afx::TracedFrameworkStep& step)
{
    push(record_of(step));
}

// Stable names: the thread that started the trace is the user interface's, a thread the
// framework began is the receiver, a thread that only does a device's work is its driver side.
const std::string& TraceWriter::thread_name(const TraceRecord& record)
{
    auto found = thread_names_.find(record.thread);
    if (found != thread_names_.end())
        return found->second;
    std::string name = record.source == Source::Driver ? "driver" : "thread" + std::to_string(++other_threads_);
    return thread_names_.emplace(record.thread, std::move(name)).first->second;
}

bool TraceWriter::write_out(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            stop_writing(put < 0 ? errno : EIO, text, done);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A reader that left (EPIPE) or a full disk ends the trace for good, never the program: the
// lines still told are taken and dropped, so no caller ever waits on a full ring.
void TraceWriter::stop_writing(int error, const std::string& text, std::size_t done)
{
    lines_on_file_ += static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + done, '\n'));
    write_problem_ = system_error_words(error);
    stopped_.store(true);
    if (on_stop_)
        on_stop_(lines_on_file_, write_problem_);
}

void TraceWriter::run()
{
    // Named so that per-thread figures (perf, /proc) tell it from the program's own threads.
    pthread_setname_np(pthread_self(), "trace-writer");
    write_lines(kHeading, 0);
    TraceRing::Batch batch;
    std::string text;
    for (;;) {
        ring_.take(batch);
        if (batch.closed)
            break;
        if (stopped_.load()) {
            dropped_ += batch.records.size() + batch.dropped_after;
            continue;
        }
        text.clear();
        for (TraceRecord& record : batch.records) {
            if (record.source == Source::Framework &&
                static_cast<afx::TracedStep>(record.what) == afx::TracedStep::ThreadCreated)
                thread_names_[record.details[0]] = "receiver";
            if (record.overlapped && record.source == Source::Win32Call)
                record_events_[record.overlapped] = record.event;
            else if (record.overlapped && record.source == Source::Driver && !record.event)
                record.event = record_events_[record.overlapped];
            text += render_line(record, thread_name(record), names_);
            text += '\n';
        }
        std::uint64_t lines = batch.records.size();
        if (batch.dropped_after) {
            dropped_ += batch.dropped_after;
            text += "# " + std::to_string(batch.dropped_after) +
                    " lines dropped here: the trace's buffer was full (the writer fell behind)\n";
            ++lines;
        }
        if (write_lines(text, lines))
            written_ += batch.records.size();
        else
            dropped_ += batch.records.size();
    }
    if (!stopped_.load())
        write_lines("# end of trace: " + std::to_string(written_.load()) + " lines, " +
                        std::to_string(dropped_.load()) + " dropped\n",
                    1);
}

bool TraceWriter::write_lines(const std::string& text, std::uint64_t lines)
{
    if (stopped_.load() || !write_out(text))
        return false;
    lines_on_file_ += lines;
    return true;
}

bool TraceWriter::finish()
{
    if (finished_)
        return write_problem_.empty();
    finished_ = true;
    ring_.close();
    if (writer_.joinable())
        writer_.join();
    // A network file system may say only now that the data did not fit.
    if (owns_fd_ && ::close(fd_) != 0 && !stopped_.load())
        stop_writing(errno, {}, 0);
    return write_problem_.empty();
}

namespace {

struct ActiveTrace {
    TraceWriter* writer = nullptr;
    bool finished = false;
};

ActiveTrace& active_trace()
{
    static ActiveTrace active;
    return active;
}

}  // namespace

bool start_trace(const std::string& path, ProgramNames names, std::string& problem)
{
    ActiveTrace& active = active_trace();
    if (active.writer) {
        problem = "a trace is already being written";
        return false;
    }
    int fd = STDERR_FILENO;
    if (!path.empty()) {
        std::optional<int> opened = open_trace_file(path, problem);
        if (!opened)
            return false;
        fd = *opened;
    }
    // Said once, when it happens; a trace on standard error that cannot be written (its reader
    // left) has no one to tell.
    TraceWriter::StopReport report;
    if (!path.empty())
        report = [path](std::uint64_t lines, const std::string& why) {
            std::fprintf(stderr, "tellvane: trace stopped after %llu lines: %s: %s\n",
                         static_cast<unsigned long long>(lines), path.c_str(), why.c_str());
        };
    // Never deleted: a thread the program left running may still be telling it at exit.
    active.writer = new TraceWriter(fd, !path.empty(), std::move(names), kRingRecords, std::move(report));
    win32::install_call_tracer(active.writer);
    afx::install_framework_tracer(active.writer);
    std::atexit(finish_trace);
    return true;
}

void finish_trace()
{
    ActiveTrace& active = active_trace();
    if (!active.writer || active.finished)
        return;
    active.finished = true;
    win32::install_call_tracer(nullptr);
    afx::install_framework_tracer(nullptr);
    active.writer->finish();
}

}  // namespace tellvane::trace
