/*
 * Reads a serial device on a thread of its own and lets another thread sleep until a chosen byte
 * comes in. The constructor opens the line and starts run(); the destructor ends it through an
 * eventfd that run() polls beside the device. awaited_ carries the byte wanted and arrived_ the
 * answer, so expect() has to come before its wait().
 */
#include "reference_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace line_rate {
namespace {

[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

}  // namespace

// The clamp keeps each read within the 4096-byte buffer in run() and above zero: 0 becomes 1 and
// 10000 becomes 4096.
ReferenceReader::ReferenceReader(const std::string& device_path, std::size_t read_size, const char* thread_name)
    : read_size_(std::clamp<std::size_t>(read_size, 1, 4096)), name_(thread_name)
{
    fd_ = open(device_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        die(("line_rate: open " + device_path).c_str());
    termios settings{};
    if (tcgetattr(fd_, &settings) != 0)
        die("line_rate: tcgetattr");
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    if (tcsetattr(fd_, TCSANOW, &settings) != 0)
        die("line_rate: tcsetattr");
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0)
        die("line_rate: eventfd");
    thread_ = std::thread([this] { run(); });
}

ReferenceReader::~ReferenceReader()
{
    std::uint64_t one = 1;
    if (write(stop_, &one, sizeof one) != sizeof one)
        die("line_rate: eventfd write");
    thread_.join();
    close(stop_);
    close(fd_);
}

void ReferenceReader::expect(unsigned char mark)
{
    // Cleared before the mark is set: the other way round, run() could report the byte in between
    // and have its answer wiped out, leaving wait() asleep.
    arrived_ = false;
    awaited_ = mark;
}

void ReferenceReader::wait()
{
    arrived_.wait(false);
}

void ReferenceReader::run()
{
    pthread_setname_np(pthread_self(), name_);
    char text[256];
    unsigned char bytes[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            die("line_rate: poll");
        }
        if (fds[1].revents || (fds[0].revents & (POLLHUP | POLLERR)))
            break;
        const ssize_t got = read(fd_, bytes, read_size_);
        if (got <= 0)
            continue;
        for (ssize_t i = 0; i < got; ++i) {
            std::snprintf(text, sizeof text, "InChar = %x", bytes[i]);
            asm volatile("" : : "r"(text) : "memory");  // the text is made, as a display would need it
            if (bytes[i] == awaited_.load(std::memory_order_relaxed)) {
                // Disarmed before the waiter is let go; a waiter that at once calls expect() again
                // would otherwise have its new mark overwritten with -1.
                awaited_ = -1;
                arrived_ = true;
                arrived_.notify_all();
            }
        }
        bytes_.store(bytes_.load(std::memory_order_relaxed) + static_cast<std::size_t>(got), std::memory_order_relaxed);
    }
    arrived_ = true;
    arrived_.notify_all();
}

}  // namespace line_rate
