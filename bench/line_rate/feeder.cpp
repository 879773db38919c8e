/*
 * Writes a known byte sequence into a descriptor from a background thread, either on a clock or as
 * fast as it is accepted. Both start calls end any earlier run and hand the work to run(), which
 * sends through write_all(). An eventfd carries the stop request into that thread, so a sleep on a
 * full line can be cut short.
 */
#include "feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace line_rate {
namespace {

constexpr std::size_t kBytesPerSecond = 11520;

[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

// Values run from 0 to 0xFE and wrap: offset 254 gives 0xFE, offset 255 gives 0. Taking the stream
// offset keeps the sequence unbroken across separately filled buffers.
void pattern(std::vector<std::uint8_t>& buffer, std::size_t offset)
{
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>((offset + i) % Feeder::kEndMark);
}

}  // namespace

// The name's pointer is kept, not copied, so the string must outlive every run.
Feeder::Feeder(int master_fd, const char* thread_name) : master_(master_fd), name_(thread_name)
{
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0)
        die("line_rate: eventfd");
    // A blocking write waits for room for all of it, and stop() could not end it.
    int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        die("line_rate: fcntl on the line");
}

Feeder::~Feeder()
{
    stop();
    close(stop_);
}

void Feeder::start_paced(std::chrono::milliseconds span)
{
    // Assigning to a std::thread that is still joinable would terminate the process, so the old
    // run is joined first.
    stop();
    thread_ = std::thread([this, span] { run(true, span, 0); });
}

void Feeder::start_flood(std::size_t bytes)
{
    stop();
    thread_ = std::thread([this, bytes] { run(false, {}, bytes); });
}

void Feeder::wait()
{
    if (thread_.joinable())
        thread_.join();
}

void Feeder::stop()
{
    if (!thread_.joinable())
        return;
    std::uint64_t one = 1;
    if (write(stop_, &one, sizeof one) != sizeof one)
        die("line_rate: eventfd write");
    // Join before the read below: the thread must see the eventfd readable, and the read then
    // resets it to zero so the next run does not stop at once. A run that already finished takes
    // the same path.
    thread_.join();
    std::uint64_t count = 0;
    if (read(stop_, &count, sizeof count) != sizeof count)
        die("line_rate: eventfd read");
}

// False when stopped. Waits for room in the line, never spins.
bool Feeder::write_all(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        pollfd fds[2] = {{master_, POLLOUT, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            die("line_rate: poll");
        }
        // Checked before writing, so a stop wins even when the line has room.
        if (fds[1].revents)
            return false;
        ssize_t n = write(master_, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            die("line_rate: write to the line");
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::size_t>(n);
    }
    return true;
}

void Feeder::run(bool paced, std::chrono::milliseconds span, std::size_t bytes)
{
    pthread_setname_np(pthread_self(), name_);
    written_ = 0;
    std::vector<std::uint8_t> buffer;
    if (!paced) {
        buffer.resize(64 * 1024);
        // For 100,000 bytes the pieces are 65,536 and 34,464; only the last carries the end mark.
        for (std::size_t offset = 0; offset < bytes; offset += buffer.size()) {
            buffer.resize(std::min(buffer.size(), bytes - offset));
            pattern(buffer, offset);
            if (offset + buffer.size() == bytes)
                buffer.back() = kEndMark;
            if (!write_all(buffer.data(), buffer.size()))
                return;
        }
        return;
    }
    // One tick per millisecond on an absolute clock, so late ticks do not add up to a slower line.
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long ticks = static_cast<long>(span.count());
    std::size_t sent = 0;
    for (long tick = 1; tick <= ticks; ++tick) {
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        // An interrupted sleep resumes towards the same deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
        pollfd stop{stop_, POLLIN, 0};
        if (poll(&stop, 1, 0) > 0)
            return;
        // Computed from the running total, so rounding never accumulates: tick 1 is due 11 bytes,
        // tick 2 is due 23 and sends 12, tick 1000 reaches exactly 11,520.
        std::size_t due = kBytesPerSecond * static_cast<std::size_t>(tick) / 1000;
        buffer.resize(due - sent);
        pattern(buffer, sent);
        if (!write_all(buffer.data(), buffer.size()))
            return;
        sent = due;
    }
}

}  // namespace line_rate
