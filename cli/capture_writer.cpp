#include "capture_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "call_tracer_pair.h"
#include "output_file.h"

namespace tellvane::capture {
namespace {

std::string seconds_of(std::chrono::milliseconds span)
{
    return std::to_string((span.count() + 999) / 1000) + " s";
}

}  // namespace

CaptureWriter::CaptureWriter(int fd, std::string path, CaptureSettings settings, int messages)
    : CallTracer(win32::call_bit(win32::TracedFunction::ReadFile)),
      path_(std::move(path)),
      settings_(settings),
      fd_(fd),
      messages_(messages),
      buffer_(settings.buffer_bytes, settings.buffer_bytes / 4)
{
    writer_ = std::thread([this] { run(); });
}

CaptureWriter::~CaptureWriter()
{
    finish();
}

void CaptureWriter::call_returned(const win32::TracedCall& call)
{
    if (call.function == win32::TracedFunction::ReadFile && call.data && call.data_length)
        keep(call.data, call.data_length);
}

void CaptureWriter::driver_step(const win32::DriverStep& step)
{
    if (step.action == win32::DriverAction::ReadCompleted && step.data && step.data_length)
        keep(step.data, step.data_length);
}

// On the reading thread, possibly under the device's lock: copies, and waits only while the
// buffer is full, which a working disk ends within milliseconds.
void CaptureWriter::keep(const std::uint8_t* data, std::size_t length)
{
    if (stopped_.load(std::memory_order_relaxed)) {
        passed_by_.fetch_add(length, std::memory_order_relaxed);
        return;
    }
    const std::size_t placed = buffer_.put({data, length}, settings_.patience);
    if (placed < length && !finishing_.load())
        give_up("the file took nothing for " + seconds_of(settings_.patience) +
                " (a hung disk or network file system?)");
}

void CaptureWriter::say(const std::string& line) const
{
    const std::string text = "tellvane: " + line + "\n";
    [[maybe_unused]] ssize_t put = ::write(messages_, text.data(), text.size());
}

void CaptureWriter::give_up(const std::string& why)
{
    if (stopped_.exchange(true))
        return;
    say("capture stopped after " + std::to_string(written_.load()) + " bytes: " + path_ + ": " + why);
}

void CaptureWriter::run()
{
    // Named so that per-thread figures (perf, /proc) tell it from the program's own threads.
    pthread_setname_np(pthread_self(), "capture-writer");
    std::vector<std::uint8_t> batch;
    batch.reserve(settings_.buffer_bytes);
    // Bytes are still taken after the capture stopped, so that readers never wait on a full buffer.
    while (buffer_.take(batch, settings_.linger)) {
        std::size_t done = 0;
        while (done < batch.size() && !stopped_.load()) {
            const ssize_t put = ::write(fd_, batch.data() + done, batch.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                give_up(put < 0 ? system_error_words(errno) : "nothing could be written");
                break;
            }
            done += static_cast<std::size_t>(put);
            written_.fetch_add(static_cast<std::uint64_t>(put));
        }
    }
    std::lock_guard lock(done_mutex_);
    done_ = true;
    done_changed_.notify_all();
}

bool CaptureWriter::finish()
{
    if (finished_)
        return bytes_read() == written_.load();
    finished_ = true;
    finishing_ = true;
    buffer_.close();
    bool ended = false;
    {
        std::unique_lock lock(done_mutex_);
        ended = done_changed_.wait_for(lock, settings_.patience, [this] { return done_; });
    }
    if (ended) {
        writer_.join();
        if (::close(fd_) != 0 && !stopped_.load())
            give_up(system_error_words(errno));
    } else {
        // Stuck in the file system: the program ends without it, and says what it leaves behind.
        give_up("the file took nothing for " + seconds_of(settings_.patience) + " at the end");
        writer_.detach();
    }
    const std::uint64_t missing = bytes_read() - written_.load();
    if (missing > 0)
        say(std::to_string(missing) + " bytes read were not written to " + path_);
    return missing == 0;
}

namespace {

struct ActiveCapture {
    CaptureWriter* writer = nullptr;
    win32::CallTracer* replaced = nullptr;
    CallTracerPair* pair = nullptr;  // kept, as the writer is, for a thread still telling it
    bool finished = false;
};

ActiveCapture& active_capture()
{
    static ActiveCapture active;
    return active;
}

}  // namespace

bool start_capture(const std::string& path, std::string& problem)
{
    ActiveCapture& active = active_capture();
    if (active.writer) {
        problem = "a capture is already being written";
        return false;
    }
    if (path.empty()) {
        problem = "--capture needs a file name";
        return false;
    }
    std::optional<int> fd = open_output_file(path, "the capture", problem);
    if (!fd)
        return false;
    // Never deleted: a thread the program left running may still be telling it at exit.
    active.writer = new CaptureWriter(*fd, path);
    // Before any window, so no call falls between the two: the layer has one slot, and a trace
    // already in it is told through a pair, which only a program with both pays for.
    active.replaced = win32::install_call_tracer(nullptr);
    win32::CallTracer* listener = active.writer;
    if (active.replaced)
        listener = active.pair = new CallTracerPair(*active.replaced, *active.writer);
    win32::install_call_tracer(listener);
    std::atexit(finish_capture);
    return true;
}

void finish_capture()
{
    ActiveCapture& active = active_capture();
    if (!active.writer || active.finished)
        return;
    active.finished = true;
    win32::install_call_tracer(active.replaced);
    active.writer->finish();
}

}  // namespace tellvane::capture
