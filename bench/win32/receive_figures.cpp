// Figures of the receive path on a pseudo-terminal, driven the way the program drives it (one
// EV_RXCHAR wait, then per byte: status query, one-byte read, status query):
//   - paced at 115200 8N1 (11,520 bytes/s in 1 ms ticks of 11 or 12 bytes, as a USB adapter
//     delivers): CPU and context switches per second of each thread, and per byte;
//   - a flood: bytes per second received;
//   - idle with the port open: wake-ups per second.
// System calls per thread are not visible from inside; run it under
//   perf stat -e raw_syscalls:sys_enter,context-switches --per-thread -p PID
// (the program prints its PID and names its threads). Prints figures; never passes or fails.
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "win32/windows.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kPort = 7;
// 115200 baud at ten bits a byte (start, eight data, stop) makes 11,520 bytes/s, or 11.52 for each
// 1 ms tick.
constexpr double kPacedRate = 11520.0;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "receive_figures: %s\n", what);
    std::exit(1);
}

// CPU ticks and context switches of one thread, read from /proc.
struct ThreadSample {
    std::string name;
    double cpu_seconds = 0;
    long switches = 0;
};

std::map<int, ThreadSample> sample_threads()
{
    std::map<int, ThreadSample> result;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return result;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        int tid = std::atoi(entry->d_name);
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        ThreadSample sample;
        std::ifstream(base + "/comm") >> sample.name;
        std::ifstream stat_file(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        auto close = stat.rfind(')');
        // The last parenthesis is searched for because a thread name may hold one itself; close +
        // 2 then skips it and the blank, so the first word read is field 3.
        if (close != std::string::npos) {
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            for (int i = 3; i <= 15 && fields >> field; ++i)
                if (i == 14 || i == 15)
                    sample.cpu_seconds += std::stod(field) / tick;
        }
        std::ifstream status(base + "/status");
        std::string line;
        // rfind with position 0 matches only at the start of the line, so the voluntary key does
        // not also catch the nonvoluntary line, and both counts enter the sum once.
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sample.switches += std::atol(line.substr(line.find(':') + 1).c_str());
        result[tid] = sample;
    }
    closedir(dir);
    return result;
}

// Prints the rates of threads found in both samples. paced() and flood() start their feeder after
// the first sample and join it before the second, so its cost does not show up here. CPU is a
// share of one core: 0.05 s used in 5 s prints as 1.0%.
void print_thread_figures(const std::map<int, ThreadSample>& before, const std::map<int, ThreadSample>& after,
                          double seconds, double bytes)
{
    for (const auto& [tid, end] : after) {
        auto start = before.find(tid);
        if (start == before.end())
            continue;
        double cpu = end.cpu_seconds - start->second.cpu_seconds;
        long switches = end.switches - start->second.switches;
        std::printf("  %-16s CPU %5.1f%%  context switches %8.0f/s", end.name.c_str(), 100 * cpu / seconds,
                    static_cast<double>(switches) / seconds);
        // idle() passes 0 bytes, which drops this column and with it a division by zero.
        if (bytes > 0)
            std::printf("  (%.3f per byte)", static_cast<double>(switches) / bytes);
        std::printf("\n");
    }
}

HANDLE open_port()
{
    std::string name = "COM" + std::to_string(kPort);
    HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        fail("the pseudo-terminal could not be opened as a port");
    // The read limits add up to 2 ms per byte asked for plus 5 ms, so 7 ms for the one-byte reads
    // made here; the two zeros leave writes without a total limit.
    COMMTIMEOUTS timeouts{100, 2, 5, 0, 0};
    if (!SetCommMask(port, EV_RXCHAR) || !SetCommTimeouts(port, &timeouts) || !SetupComm(port, 8192, 8192))
        fail("the port could not be set up");
    return port;
}

// The program's receiver: wait for EV_RXCHAR, then take the queue one byte at a time.
class Receiver {
public:
    explicit Receiver(HANDLE port) : port_(port)
    {
        wait_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        read_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
    }

    ~Receiver()
    {
        // The flag goes down before the event is set. If run() is asleep, it wakes and finds
        // running_ false; if it is still emptying the queue and re-arms the wait afterwards, it
        // checks the flag before sleeping again. The events are closed only once the thread has
        // ended.
        running_ = false;
        SetEvent(wait_.hEvent);
        thread_.join();
        CloseHandle(wait_.hEvent);
        CloseHandle(read_.hEvent);
    }

    std::size_t received() const { return received_.load(std::memory_order_relaxed); }

    // Sleeps until `count` bytes have been received in all; false after `limit`.
    bool await(std::size_t count, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        // Set under the mutex that run() holds while comparing: either run() sees the new target
        // and notifies, or the predicate here already sees the full count, so no wake-up is lost
        // between the two.
        target_ = count;
        return reached_.wait_for(lock, limit, [&] { return received() >= count; });
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "receiver");
        DWORD mask = 0, bytes = 0, errors = 0;
        COMSTAT stat{};
        WaitCommEvent(port_, &mask, &wait_);
        while (running_) {
            if (!GetOverlappedResult(port_, &wait_, &bytes, TRUE))
                continue;
            // One wait may stand for many bytes, so the queue is emptied before re-arming. With 11
            // bytes queued this takes 11 reads and 34 status queries: three a byte and one that
            // finds the queue empty.
            for (;;) {
                ClearCommError(port_, &errors, &stat);
                if (stat.cbInQue == 0)
                    break;
                ClearCommError(port_, &errors, &stat);
                unsigned char byte = 0;
                DWORD done = 0;
                if (ReadFile(port_, &byte, 1, &done, &read_))
                    received_.fetch_add(done, std::memory_order_relaxed);
                ClearCommError(port_, &errors, &stat);
            }
            {
                std::lock_guard lock(mutex_);
                if (received() >= target_)
                    reached_.notify_all();
            }
            mask = 0;
            WaitCommEvent(port_, &mask, &wait_);
        }
    }

    HANDLE port_;
    OVERLAPPED wait_{};
    OVERLAPPED read_{};
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> received_{0};
    std::mutex mutex_;
    std::condition_variable reached_;
    // Starts at the largest value, so nothing is notified until await() sets a real count.
    std::size_t target_ = ~std::size_t{0};
    std::thread thread_;
};

// Writes all of `bytes` to the master, sleeping in poll() while the line is full.
void write_all(int fd, const unsigned char* bytes, std::size_t length)
{
    // A short write moves on by what was taken: of 20 bytes with 12 accepted, 8 are left for the
    // next pass. EAGAIN, which a non-blocking descriptor gives when full, sleeps up to a second
    // per try; EINTR falls through every branch and is tried again at once.
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 1000);
        } else if (n < 0 && errno != EINTR) {
            fail("writing to the pseudo-terminal failed");
        }
    }
}

void paced(test_support::PtyPair& pty, Receiver& receiver, double seconds)
{
    // The receiver counts over its whole life, so the target for await() is this starting count
    // plus the bytes sent here.
    std::size_t start_count = receiver.received();
    auto before = sample_threads();
    auto begin = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    std::thread feeder([&] {
        pthread_setname_np(pthread_self(), "feeder");
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long ticks = static_cast<long>(seconds * 1000);
        unsigned char tick_bytes[16];
        std::memset(tick_bytes, 'U', sizeof tick_bytes);
        for (long tick = 1; tick <= ticks; ++tick) {
            // Deadlines are absolute and 1 ms apart, so time spent writing or waking late does not
            // add up; after a delay the overdue ticks follow at once.
            next.tv_nsec += 1'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            // Computed from the running total, so that cut-off fractions do not accumulate: by
            // ticks 1 to 4 there are 11, 23, 34 and 46 bytes due, which sends 11, 12, 11 and 12.
            // The 16 bytes of tick_bytes cover that.
            auto due = static_cast<std::size_t>(kPacedRate * static_cast<double>(tick) / 1000.0);
            write_all(pty.master_fd(), tick_bytes, due - sent);
            sent = due;
        }
    });
    // The feeder writes sent without a lock; the join is what makes it readable below.
    feeder.join();
    if (!receiver.await(start_count + sent, 10s))
        fail("the paced bytes did not all arrive");
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    auto after = sample_threads();
    std::printf("paced 11,520 bytes/s: %zu bytes in %.2f s = %.0f bytes/s\n", sent, elapsed,
                static_cast<double>(sent) / elapsed);
    print_thread_figures(before, after, elapsed, static_cast<double>(sent));
}

// Offers all the bytes at once, so write_all() is held back only by a full line and the emptying
// of it sets the pace. With the 120 s limit, the default 2,097,152 bytes need about 17,500 bytes/s
// to pass.
void flood(test_support::PtyPair& pty, Receiver& receiver, std::size_t count)
{
    std::size_t start_count = receiver.received();
    std::vector<unsigned char> bytes(count, 0x55);
    auto before = sample_threads();
    auto begin = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        pthread_setname_np(pthread_self(), "feeder");
        write_all(pty.master_fd(), bytes.data(), bytes.size());
    });
    feeder.join();
    if (!receiver.await(start_count + count, 120s))
        fail("the flood did not all arrive");
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    auto after = sample_threads();
    std::printf("flood: %zu bytes in %.3f s = %.0f bytes/s\n", count, elapsed, static_cast<double>(count) / elapsed);
    print_thread_figures(before, after, elapsed, static_cast<double>(count));
}

void idle(double seconds)
{
    auto before = sample_threads();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto after = sample_threads();
    std::printf("idle with the port open and a wait armed, %.0f s:\n", seconds);
    print_thread_figures(before, after, seconds, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    // Arguments: paced seconds, flood bytes, idle seconds; 0 leaves that part out.
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::size_t flood_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : (2u << 20);
    double idle_seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
    pthread_setname_np(pthread_self(), "main");
    test_support::PortDir ports;
    test_support::PtyPair pty;
    ports.link(kPort, pty.slave_path());
    HANDLE port = open_port();
    std::printf("pid %d; threads are named main, receiver, feeder and the device's monitor\n",
                static_cast<int>(getpid()));
    // Pushes the PID out before measuring starts, even into a pipe, so that a tool can be attached
    // by then.
    std::fflush(stdout);
    {
        // The inner scope joins the receiver thread before CloseHandle(port), so the port is not
        // closed under a thread still using it.
        Receiver receiver(port);
        if (idle_seconds > 0)
            idle(idle_seconds);
        if (seconds > 0)
            paced(pty, receiver, seconds);
        if (flood_bytes > 0)
            flood(pty, receiver, flood_bytes);
    }
    CloseHandle(port);
    return 0;
}
