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

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::exit(1);
}

void Pattern(std::vector<std::uint8_t>& buffer, std::size_t offset) {
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>((offset + i) % Feeder::kEndMark);
}

}  // namespace

Feeder::Feeder(int masterFd, const char* threadName) : m_master(masterFd), m_name(threadName) {
    m_stop = eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0)
        Die("line_rate: eventfd");
    // A blocking write waits for room for all of it, and Stop could not end it.
    int flags = fcntl(m_master, F_GETFL);
    if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        Die("line_rate: fcntl on the line");
}

Feeder::~Feeder() {
    Stop();
    close(m_stop);
}

void Feeder::StartPaced(std::chrono::milliseconds span) {
    Stop();
    m_thread = std::thread([this, span] { Run(true, span, 0); });
}

void Feeder::StartFlood(std::size_t bytes) {
    Stop();
    m_thread = std::thread([this, bytes] { Run(false, {}, bytes); });
}

void Feeder::Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void Feeder::Stop() {
    if (!m_thread.joinable())
        return;
    std::uint64_t one = 1;
    if (write(m_stop, &one, sizeof one) != sizeof one)
        Die("line_rate: eventfd write");
    m_thread.join();
    std::uint64_t count = 0;
    if (read(m_stop, &count, sizeof count) != sizeof count)
        Die("line_rate: eventfd read");
}

// False when stopped. Waits for room in the line, never spins.
bool Feeder::WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Die("line_rate: poll");
        }
        if (fds[1].revents)
            return false;
        ssize_t n = write(m_master, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            Die("line_rate: write to the line");
        data += n;
        size -= static_cast<std::size_t>(n);
        m_written += static_cast<std::size_t>(n);
    }
    return true;
}

void Feeder::Run(bool paced, std::chrono::milliseconds span, std::size_t bytes) {
    pthread_setname_np(pthread_self(), m_name);
    m_written = 0;
    std::vector<std::uint8_t> buffer;
    if (!paced) {
        buffer.resize(64 * 1024);
        for (std::size_t offset = 0; offset < bytes; offset += buffer.size()) {
            buffer.resize(std::min(buffer.size(), bytes - offset));
            Pattern(buffer, offset);
            if (offset + buffer.size() == bytes)
                buffer.back() = kEndMark;
            if (!WriteAll(buffer.data(), buffer.size()))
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
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        pollfd stop{m_stop, POLLIN, 0};
        if (poll(&stop, 1, 0) > 0)
            return;
        std::size_t due = kBytesPerSecond * static_cast<std::size_t>(tick) / 1000;
        buffer.resize(due - sent);
        Pattern(buffer, sent);
        if (!WriteAll(buffer.data(), buffer.size()))
            return;
        sent = due;
    }
}

}  // namespace line_rate
