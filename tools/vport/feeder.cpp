/*
 * Feeds bytes from a chosen source into the master side of a pseudo-terminal, and takes what is
 * written to the device side, in one poll loop on a single thread. make_source turns the options
 * into a Source, or null when there is nothing to feed; feed then moves its bytes through a
 * bounded pending buffer. Sources with a descriptor are polled, while those without one are asked
 * for bytes before each poll and may set its timeout through next_due. The loop ends on a signal,
 * or after a finished feed has drained if hanging up was requested.
 */
#include "feeder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vport {
namespace {

// Upper limit for the pending buffer; a source is not asked for more while it is full, which slows
// it to the reader's pace.
constexpr std::size_t kBufferSize = 4096;
constexpr std::string_view kDemoLine = "Hello from vport, the virtual serial port.\r\n";
// Nothing signals that the reader has drained the line, and bytes written to the master reach
// the device side's queue a moment later (the kernel moves them in a work item). So before
// hanging up, the queue is checked every kDrainCheckMs and must have read empty for kQuietMs.
constexpr int kDrainCheckMs = 20;
constexpr auto kQuiet = std::chrono::milliseconds(60);

// Closes the descriptor only if it owns it: a file opened by make_source is owned, standard input
// is not.
class DescriptorSource final : public Source {
public:
    DescriptorSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~DescriptorSource() override
    {
        if (owned_)
            close(fd_);
    }
    // poll skips negative descriptors. A file at its end would otherwise stay readable for ever
    // and keep the loop spinning.
    int fd() const override { return finished_ ? -1 : fd_; }
    std::size_t produce(std::uint8_t* out, std::size_t room, Clock::time_point) override
    {
        // `room` must not be zero: read would return 0, which is taken below for the end of the
        // input.
        ssize_t n = read(fd_, out, room);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        // End of file and real read errors both end the source quietly; bytes already pending are
        // still delivered.
        if (n <= 0) {
            finished_ = true;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
    bool finished() const override { return finished_; }

private:
    int fd_;
    bool owned_;
    bool finished_ = false;
};

class BytesSource final : public Source {
public:
    explicit BytesSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::size_t produce(std::uint8_t* out, std::size_t room, Clock::time_point) override
    {
        // `sent_` never passes the size, so the subtraction cannot wrap, and an empty vector is
        // finished from the start.
        std::size_t n = std::min(room, bytes_.size() - sent_);
        std::memcpy(out, bytes_.data() + sent_, n);
        sent_ += n;
        return n;
    }
    bool finished() const override { return sent_ == bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t sent_ = 0;
};

// A generated stream, paced against the clock from its start (rate 0: as fast as taken).
class PatternSource final : public Source {
public:
    PatternSource(double rate, std::optional<std::uint64_t> count, bool demo)
        : rate_(rate), count_(count), demo_(demo), start_(Clock::now())
    {}
    std::size_t produce(std::uint8_t* out, std::size_t room, Clock::time_point now) override
    {
        std::uint64_t due = room;
        if (rate_ > 0) {
            double elapsed = std::chrono::duration<double>(now - start_).count();
            // The total that should have been sent by now; the + 1 makes the first byte due at
            // once. At rate 4 after 0.6 s it is floor(2.4) + 1 = 3, so with one byte sent two are
            // due. A late call catches up, as far as `room` allows.
            auto total = static_cast<std::uint64_t>(std::floor(elapsed * rate_)) + 1;
            due = total > sent_ ? std::min<std::uint64_t>(total - sent_, room) : 0;
        }
        if (count_)
            due = std::min(due, *count_ - sent_);
        // `sent_` runs on across calls, so the pattern continues where the last call stopped: the
        // demo line repeats, and the plain stream counts 0 to 255 and starts again.
        for (std::uint64_t i = 0; i < due; ++i, ++sent_)
            out[i] = demo_ ? static_cast<std::uint8_t>(kDemoLine[sent_ % kDemoLine.size()])
                           : static_cast<std::uint8_t>(sent_ & 0xFF);
        return static_cast<std::size_t>(due);
    }
    bool finished() const override { return count_ && sent_ >= *count_; }
    std::optional<Clock::time_point> next_due() const override
    {
        if (rate_ <= 0 || finished())
            return std::nullopt;
        // The inverse of the sum in produce: with 2 bytes sent at rate 4 the next is due at 0.5 s,
        // when floor(2.0) + 1 = 3 exceeds 2.
        auto offset = std::chrono::duration<double>(static_cast<double>(sent_) / rate_);
        return start_ + std::chrono::duration_cast<Clock::duration>(offset);
    }

private:
    double rate_;
    std::optional<std::uint64_t> count_;
    bool demo_;
    Clock::time_point start_;
    std::uint64_t sent_ = 0;
};

void print_written(const std::uint8_t* bytes, std::size_t count)
{
    std::printf("written:");
    for (std::size_t i = 0; i < count; ++i)
        std::printf(" %02x", bytes[i]);
    std::printf("\n");
    // Shows each line at once even when standard output is a pipe or file and therefore fully
    // buffered.
    std::fflush(stdout);
}

// Used when nothing is pending. -1 waits for an event alone, 0 returns at once.
int poll_timeout(const Source* source, bool room, bool draining)
{
    if (draining)
        return kDrainCheckMs;
    if (!source || !room)
        return -1;
    auto due = source->next_due();
    // No due time means that a descriptor will wake poll, that the source is finished, or that it
    // is unpaced and can be asked again immediately.
    if (!due)
        return source->fd() >= 0 || source->finished() ? -1 : 0;
    // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the byte is due. An overdue
    // time is negative and is raised to 0, because poll reads a negative timeout as infinite.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

std::unique_ptr<Source> make_source(const Options& options)
{
    switch (options.source) {
    case SourceKind::None:
        return nullptr;
    case SourceKind::Stdin:
        // Keeps a read in produce from blocking the whole loop; an empty input then gives EAGAIN,
        // which produce treats as no bytes yet.
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        return std::make_unique<DescriptorSource>(0, false);
    case SourceKind::File: {
        // Problems with the named file are bad arguments (std::invalid_argument).
        int fd = open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::invalid_argument("--file: cannot open " + options.file + ": " + std::strerror(errno));
        // Takes over the descriptor before the checks below, so it is closed when one of them
        // throws.
        auto source = std::make_unique<DescriptorSource>(fd, true);
        struct stat status {};
        if (fstat(fd, &status) != 0)
            throw std::runtime_error("cannot examine " + options.file + ": " + std::strerror(errno));
        if (S_ISDIR(status.st_mode))
            throw std::invalid_argument("--file: " + options.file + " is a directory, not a file");
        return source;
    }
    case SourceKind::Hex:
        return std::make_unique<BytesSource>(options.hex);
    case SourceKind::Rate:
        return std::make_unique<PatternSource>(options.rate, options.count, false);
    case SourceKind::Flood:
        return std::make_unique<PatternSource>(0, options.count, false);
    case SourceKind::Demo:
        return std::make_unique<PatternSource>(options.rate, options.count, true);
    }
    return nullptr;
}

int feed(Pty& pty, Source* source, const Options& options, int signal_fd)
{
    std::vector<std::uint8_t> pending;
    pending.reserve(kBufferSize);
    std::uint8_t scratch[kBufferSize];
    bool seen_empty = false;
    Clock::time_point empty_since{};
    for (;;) {
        bool room = pending.size() < kBufferSize;
        // A finished source is not enough: its last bytes may still be waiting in `pending`.
        bool fed = !source || (source->finished() && pending.empty());
        bool draining = fed && options.hang_up && source;
        if (draining) {
            // Any unread byte restarts the quiet period. If the queue reads empty at 0, 20, 40 and
            // 60 ms, the hang-up comes at the last of these checks.
            if (pty.unread() != 0) {
                seen_empty = false;
            } else if (!seen_empty) {
                seen_empty = true;
                empty_since = Clock::now();
            } else if (Clock::now() - empty_since >= kQuiet) {
                pty.hang_up();
                return 0;
            }
        }
        // Generated bytes that are due go into the buffer before polling.
        if (source && room && source->fd() < 0 && !source->finished()) {
            // Done before the timeout is computed, so that next_due already counts these bytes.
            std::size_t n = source->produce(scratch, kBufferSize - pending.size(), Clock::now());
            pending.insert(pending.end(), scratch, scratch + n);
        }

        pollfd fds[3] = {{signal_fd, POLLIN, 0}, {pty.master(), POLLIN, 0}, {-1, POLLIN, 0}};
        // Asked for only with bytes to write, since a writable master would otherwise end every
        // poll immediately.
        if (!pending.empty())
            fds[1].events |= POLLOUT;
        if (source && room && pending.size() < kBufferSize)
            fds[2].fd = source->fd();
        // With bytes pending the loop waits for the master to accept them, and paced bytes falling
        // due meanwhile are caught up on a later pass.
        int timeout = pending.empty() ? poll_timeout(source, room, draining) : -1;
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));

        // Checked first, so a signal ends the feed even with bytes pending; those are dropped.
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            (void)!read(signal_fd, &info, sizeof info);
            return 0;
        }
        if (fds[1].revents & POLLIN) {
            // Read even when nothing is printed, because a program writing to the device would
            // block once the queue was full.
            ssize_t n = read(pty.master(), scratch, sizeof scratch);
            if (n > 0 && options.print_written)
                print_written(scratch, static_cast<std::size_t>(n));
        }
        if ((fds[1].revents & POLLOUT) && !pending.empty()) {
            // The master may take only part; the rest stays at the front, in order, for the next
            // pass.
            ssize_t n = write(pty.master(), pending.data(), pending.size());
            if (n > 0)
                pending.erase(pending.begin(), pending.begin() + n);
        }
        // A pipe whose writer has closed can report POLLHUP without POLLIN, and only a call to
        // produce notices the end.
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::size_t n = source->produce(scratch, kBufferSize - pending.size(), Clock::now());
            pending.insert(pending.end(), scratch, scratch + n);
        }
    }
}

}  // namespace vport
