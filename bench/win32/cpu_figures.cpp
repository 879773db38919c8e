// Prints the CPU time the serial layer uses while nothing happens:
//  1. a pending EV_RXCHAR wait with a thread blocked in GetOverlappedResult, for 10 s;
//  2. after the other side hung up, a receiver that clears errors, re-arms and waits in a loop
//     (ClearCommError, WaitCommEvent, GetOverlappedResult(TRUE)), for 5 s.
// Both run on a pseudo-terminal. Usage: win32_cpu_figures [idle_seconds] [hangup_seconds]
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "win32/windows.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

namespace {

double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

HANDLE open_com1()
{
    HANDLE port =
        CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the test port: error %u\n", GetLastError());
        std::exit(1);
    }
    SetCommMask(port, EV_RXCHAR);
    return port;
}

struct Receiver {
    HANDLE port;
    OVERLAPPED ov{};
    DWORD mask = 0;
    std::atomic<bool> running{true};
    std::atomic<long> passes{0};
    std::atomic<long> failed_waits{0};
    double thread_cpu = 0;

    // The program's receive loop, reduced to its calls.
    void run()
    {
        DWORD errors = 0, bytes = 0;
        COMSTAT stat{};
        mask = 0;
        WaitCommEvent(port, &mask, &ov);
        while (running) {
            if (!GetOverlappedResult(port, &ov, &bytes, TRUE) && GetLastError() != ERROR_IO_INCOMPLETE) {
                ++failed_waits;
                ClearCommError(port, &errors, &stat);
                mask = 0;
                WaitCommEvent(port, &mask, &ov);
            }
            ++passes;
        }
        thread_cpu = cpu_seconds(RUSAGE_THREAD);
    }
};

void measure(const char* what, bool hang_up, int seconds)
{
    test_support::PtyPair pty;
    test_support::PortDir dir;
    dir.link(1, pty.slave_path());
    HANDLE port = open_com1();
    Receiver receiver{port};
    receiver.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread thread([&] { receiver.run(); });
    if (hang_up)
        pty.hang_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the hang-up be seen first
    double before = cpu_seconds(RUSAGE_SELF);
    long passes_before = receiver.passes;
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double used = cpu_seconds(RUSAGE_SELF) - before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long passes = receiver.passes - passes_before;
    receiver.running = false;
    SetEvent(receiver.ov.hEvent);
    thread.join();
    CloseHandle(port);
    CloseHandle(receiver.ov.hEvent);
    std::printf("%-40s wall %5.2f s  process CPU %.4f s (%.3f%%)  loop passes in window %ld"
                "  failed waits %ld  receiver thread CPU (whole run) %.4f s\n",
                what, wall, used, 100.0 * used / wall, passes, receiver.failed_waits.load(), receiver.thread_cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int hangup_seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    measure("pending EV_RXCHAR wait, nothing arriving:", false, idle_seconds);
    measure("re-arming receiver after a hang-up:", true, hangup_seconds);
    return 0;
}
