/*
 * Opens a pseudo-terminal master and plays the remote end through it: send pushes bytes towards
 * the slave, receive collects what the slave side wrote. The constructor fixes the slave's path
 * and sets the line raw. After hang_up the master is -1, so the destructor does not close it
 * twice, and send or receive have no line left.
 */
#include "test_support/pty_pair.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace test_support {
namespace {
[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "PtyPair: %s: %s\n", what, std::strerror(errno));
    std::abort();
}
}  // namespace

PtyPair::PtyPair()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error(std::string("ptsname: ") + std::strerror(errno));
    slave_path_ = name;
    // Raw on the master too, so what the code under test writes comes back byte for byte.
    termios settings{};
    if (tcgetattr(master_, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(master_, TCSANOW, &settings);
    }
}

PtyPair::~PtyPair()
{
    if (master_ >= 0)
        close(master_);
}

// Continues after partial writes. With a blocking master a full line makes it wait; while a
// LineFlood keeps the master non-blocking, a full line fails the write and aborts.
void PtyPair::send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("write to master");
        done += static_cast<std::size_t>(n);
    }
}

void PtyPair::send(const std::string& text)
{
    send(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> PtyPair::receive(std::size_t count, std::chrono::milliseconds limit)
{
    std::vector<std::uint8_t> bytes;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond counts as passed, and a negative timeout never reaches
        // poll, which would wait without end.
        if (left.count() <= 0)
            break;
        pollfd fd{master_, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        std::uint8_t chunk[256];
        // Capped at what is still wanted, so later bytes stay for the next call: 300 wanted are
        // read as at most 256, then the rest.
        ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void PtyPair::hang_up()
{
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

}  // namespace test_support
