#include "reference_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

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

ReferenceReader::ReferenceReader(const std::string& device_path)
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
    arrived_ = false;
    awaited_ = mark;
}

void ReferenceReader::wait()
{
    arrived_.wait(false);
}

void ReferenceReader::run()
{
    pthread_setname_np(pthread_self(), "reference");
    char text[256];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            die("line_rate: poll");
        }
        if (fds[1].revents || (fds[0].revents & (POLLHUP | POLLERR)))
            break;
        unsigned char byte = 0;
        if (read(fd_, &byte, 1) != 1)
            continue;
        std::snprintf(text, sizeof text, "InChar = %x", byte);
        asm volatile("" : : "r"(text) : "memory");  // the text is made, as a display would need it
        bytes_.store(bytes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (byte == awaited_.load(std::memory_order_relaxed)) {
            awaited_ = -1;
            arrived_ = true;
            arrived_.notify_all();
        }
    }
    arrived_ = true;
    arrived_.notify_all();
}

}  // namespace line_rate
