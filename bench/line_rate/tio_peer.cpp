/*
 * Runs tio as a child process behind a pseudo-terminal and reports when a given byte has appeared
 * in its output. start() forks the child, and the constructor starts drain(), which reads the
 * master side and sets connected_ once tio has announced itself; only then does start() hand out
 * the peer. After that, expect() stores a mark, drain() looks for its hexadecimal form, and wait()
 * sleeps on arrived_.
 */
#include "tio_peer.h"

#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace line_rate {
namespace {

[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

std::string find_on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current directory, hence the dot.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}  // namespace

std::unique_ptr<TioPeer> TioPeer::start(const std::string& device_path)
{
    const std::string tio = find_on_path("tio");
    if (tio.empty())
        return nullptr;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        die("line_rate: forkpty for tio");
    if (pid == 0) {
        // No configuration file of the user's may change what is measured.
        setenv("HOME", "/nonexistent", 1);
        setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
        execl(tio.c_str(), "tio", "--hexadecimal", "--baudrate", "115200", "--color", "none", device_path.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    std::unique_ptr<TioPeer> peer(new TioPeer(pid, terminal));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!peer->connected_) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "line_rate: %s did not connect to %s within 5 s\n", tio.c_str(), device_path.c_str());
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return peer;
}

TioPeer::TioPeer(pid_t pid, int terminal) : pid_(pid), terminal_(terminal)
{
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0)
        die("line_rate: eventfd");
    thread_ = std::thread([this] { drain(); });
}

TioPeer::~TioPeer()
{
    kill(pid_, SIGTERM);
    std::uint64_t one = 1;
    if (write(stop_, &one, sizeof one) != sizeof one)
        die("line_rate: eventfd write");
    thread_.join();
    waitpid(pid_, nullptr, 0);
    close(stop_);
    close(terminal_);
}

void TioPeer::expect(unsigned char mark)
{
    // Reset before the mark is stored, or drain() could find the byte in between and its answer
    // would be lost.
    arrived_ = false;
    awaited_ = mark;
}

void TioPeer::wait()
{
    arrived_.wait(false);
}

// Reads what tio shows, as a terminal would, and looks for "Connected" and the awaited byte.
void TioPeer::drain()
{
    pthread_setname_np(pthread_self(), "tio-terminal");
    char buffer[4096];
    std::string seen;  // the end of what came, so a token split across reads is still found
    for (;;) {
        pollfd fds[2] = {{terminal_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            break;
        ssize_t got = read(terminal_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(got));
        if (!connected_ && seen.find("Connected") != std::string::npos)
            connected_ = true;
        int awaited = awaited_.load();
        if (awaited >= 0) {
            static constexpr char kDigits[] = "0123456789abcdef";
            // Builds the two digits and the blank to search for: 0x4f gives "4f ".
            const char token[] = {kDigits[(awaited >> 4) & 0xF], kDigits[awaited & 0xF], ' ', '\0'};
            if (seen.find(token) != std::string::npos) {
                // The mark goes first, so that an expect() made by the woken thread is not
                // overwritten.
                awaited_ = -1;
                arrived_ = true;
                arrived_.notify_all();
            }
        }
        // Sixteen characters are more than either text sought ("Connected" has 9, a token 3), so
        // one cut in two by a read is whole after the next, while the string stays small.
        if (seen.size() > 16)
            seen.erase(0, seen.size() - 16);
    }
    arrived_ = true;
    arrived_.notify_all();
}

}  // namespace line_rate
