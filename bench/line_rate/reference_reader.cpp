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

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::exit(1);
}

}  // namespace

ReferenceReader::ReferenceReader(const std::string& devicePath) {
    m_fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        Die(("line_rate: open " + devicePath).c_str());
    termios settings{};
    if (tcgetattr(m_fd, &settings) != 0)
        Die("line_rate: tcgetattr");
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    if (tcsetattr(m_fd, TCSANOW, &settings) != 0)
        Die("line_rate: tcsetattr");
    m_stop = eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0)
        Die("line_rate: eventfd");
    m_thread = std::thread([this] { Run(); });
}

ReferenceReader::~ReferenceReader() {
    std::uint64_t one = 1;
    if (write(m_stop, &one, sizeof one) != sizeof one)
        Die("line_rate: eventfd write");
    m_thread.join();
    close(m_stop);
    close(m_fd);
}

void ReferenceReader::Expect(unsigned char mark) {
    m_arrived = false;
    m_awaited = mark;
}

void ReferenceReader::Wait() { m_arrived.wait(false); }

void ReferenceReader::Run() {
    pthread_setname_np(pthread_self(), "reference");
    char text[256];
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Die("line_rate: poll");
        }
        if (fds[1].revents || (fds[0].revents & (POLLHUP | POLLERR)))
            break;
        unsigned char byte = 0;
        if (read(m_fd, &byte, 1) != 1)
            continue;
        std::snprintf(text, sizeof text, "InChar = %x", byte);
        asm volatile("" : : "r"(text) : "memory");  // the text is made, as a display would need it
        m_bytes.store(m_bytes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (byte == m_awaited.load(std::memory_order_relaxed)) {
            m_awaited = -1;
            m_arrived = true;
            m_arrived.notify_all();
        }
    }
    m_arrived = true;
    m_arrived.notify_all();
}

}  // namespace line_rate
