#include "trace_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tellvane::trace {
namespace {

constexpr const char* kHeading =
    "# time (microseconds since start), thread, call -> result; [device] marks the device's own work\n";

std::string errno_text(int error)
{
    return std::strerror(error);
}

}  // namespace

TraceWriter::TraceWriter(int fd, bool owns_fd, ProgramNames names, std::size_t capacity)
    : start_(std::chrono::steady_clock::now()),
      names_(std::move(names)),
      fd_(fd),
      owns_fd_(owns_fd),
      ring_(capacity),
      ui_thread_(GetCurrentThreadId())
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

void TraceWriter::write_out(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size() && write_problem_.empty()) {
        ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            write_problem_ = put < 0 ? errno_text(errno) : "nothing could be written";
        else
            done += static_cast<std::size_t>(put);
    }
}

void TraceWriter::run()
{
    // Named so that per-thread figures (perf, /proc) tell it from the program's own threads.
    pthread_setname_np(pthread_self(), "trace-writer");
    write_out(kHeading);
    TraceRing::Batch batch;
    std::string text;
    for (;;) {
        ring_.take(batch);
        if (batch.closed)
            break;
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
        written_ += batch.records.size();
        if (batch.dropped_after) {
            dropped_ += batch.dropped_after;
            text += "# " + std::to_string(batch.dropped_after) +
                    " lines dropped here: the trace's buffer was full (the writer fell behind)\n";
        }
        // After a failed write the lines are still taken, so callers never wait on a full ring.
        if (write_problem_.empty())
            write_out(text);
    }
    write_out("# end of trace: " + std::to_string(written_.load()) + " lines, " + std::to_string(dropped_.load()) +
              " dropped\n");
}

bool TraceWriter::finish()
{
    if (finished_)
        return write_problem_.empty();
    finished_ = true;
    ring_.close();
    if (writer_.joinable())
        writer_.join();
    if (owns_fd_ && ::close(fd_) != 0 && write_problem_.empty())
        write_problem_ = errno_text(errno);
    return write_problem_.empty();
}

namespace {

struct ActiveTrace {
    TraceWriter* writer = nullptr;
    std::string path;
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
    // Never deleted: a thread the program left running may still be telling it at exit.
    active.writer = new TraceWriter(fd, !path.empty(), std::move(names));
    active.path = path.empty() ? "standard error" : path;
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
    if (!active.writer->finish())
        std::fprintf(stderr, "tellvane: the trace to %s is incomplete: %s\n", active.path.c_str(),
                     active.writer->write_problem().c_str());
}

}  // namespace tellvane::trace
