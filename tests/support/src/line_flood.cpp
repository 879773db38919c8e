/*
 * Floods the line from a thread that sleeps in poll until the master takes more bytes or an
 * eventfd tells it to stop. The constructor makes the master non-blocking before the thread
 * starts; the destructor signals, joins, and only then closes the eventfd and restores the flags,
 * so the running thread meets neither change. A failure in setting up, polling or stopping aborts
 * the process with a message.
 */
#include "test_support/line_flood.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace test_support {
namespace {
[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "LineFlood: %s: %s\n", what, std::strerror(errno));
    std::abort();
}
}  // namespace

LineFlood::LineFlood(int master_fd) : master_(master_fd)
{
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0)
        die("eventfd");
    // Non-blocking, so the writer always comes back to look for the stop request.
    saved_flags_ = fcntl(master_, F_GETFL);
    if (saved_flags_ < 0 || fcntl(master_, F_SETFL, saved_flags_ | O_NONBLOCK) != 0)
        die("fcntl on the master");
    writer_ = std::thread([this] { run(); });
}

LineFlood::~LineFlood()
{
    std::uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) != sizeof one)
        die("stop request");
    writer_.join();
    close(stop_fd_);
    fcntl(master_, F_SETFL, saved_flags_);
}

void LineFlood::run()
{
    std::uint8_t pattern[256];
    for (int i = 0; i < 256; ++i)
        pattern[i] = static_cast<std::uint8_t>(i);
    std::size_t offset = 0;
    bool line_open = true;
    for (;;) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {master_, POLLOUT, 0}};
        // Once the far end has closed a full line, only the stop request is waited for.
        if (poll(fds, line_open ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            die("poll");
        }
        // Looked at before the line, so a line that keeps taking bytes cannot put off the stop.
        if (fds[0].revents & POLLIN)
            return;
        if (fds[1].revents & POLLOUT) {
            ssize_t n = write(master_, pattern + offset, sizeof pattern - offset);
            if (n > 0) {
                // A partial write resumes where it ended: at offset 250, 6 bytes taken give 256 %
                // 256 = 0, the pattern's start.
                offset = (offset + static_cast<std::size_t>(n)) % sizeof pattern;
                sent_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                line_open = false;
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            line_open = false;
        }
    }
}

}  // namespace test_support
