// Another process trying a port: opens the port named by its last argument and exits with 0 or
// the error code. `--as UID` first drops a root process to that user; `--explain` prints the
// error's text on a failure; `--hold` reports "1" (held) or "0" (refused) on standard output and
// keeps the port until its standard input closes.
#include "win32/windows.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The soft limit under which exactly `room` more descriptors can be opened.
bool leave_room_for(int room)
{
    int fd = 0;
    for (int free = 0;; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && free++ == room)
            break;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    limit.rlim_cur = static_cast<rlim_t>(fd);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool explain = false;
    bool hold = false;
    int room = -1;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (std::strcmp(argv[arg], "--explain") == 0) {
            explain = true;
        } else if (std::strcmp(argv[arg], "--hold") == 0) {
            hold = true;
        } else if (std::strcmp(argv[arg], "--room") == 0 && arg + 1 < argc - 1) {
            room = std::atoi(argv[++arg]);
        } else if (std::strcmp(argv[arg], "--as") == 0 && arg + 1 < argc - 1) {
            auto id = static_cast<uid_t>(std::strtoul(argv[++arg], nullptr, 10));
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0))
                return 101;
        } else {
            return 100;
        }
    }
    if (arg != argc - 1)
        return 100;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (room >= 0 && !leave_room_for(room))
        return 103;
    HANDLE port =
        CreateFileA(argv[arg], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // The limit back, so that what runs at exit (a leak checker) has descriptors again.
    setrlimit(RLIMIT_NOFILE, &saved);
    const DWORD error = port == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error != 0 && explain) {
        char text[256];
        if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, error, 0, text,
                           sizeof text, nullptr) != 0)
            std::printf("%s\n", text);
    }
    if (hold) {
        const char held = error == 0 ? '1' : '0';
        if (write(STDOUT_FILENO, &held, 1) != 1)
            return 102;
        char ignored;
        while (read(STDIN_FILENO, &ignored, 1) > 0) {}
    }
    if (port != INVALID_HANDLE_VALUE)
        CloseHandle(port);
    return static_cast<int>(error);
}
