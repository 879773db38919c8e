// Timings of the Win32 layer's hot paths: events, and the program's receive path per byte.
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "win32/testing/fake_device.h"
#include "win32/windows.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>

namespace {

HANDLE open_port(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void BM_EventSetWaitReset(benchmark::State& state)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(event);
        benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
        ResetEvent(event);
    }
    CloseHandle(event);
}
BENCHMARK(BM_EventSetWaitReset);

void BM_CreateCloseEvent(benchmark::State& state)
{
    for (auto _ : state)
        CloseHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}
BENCHMARK(BM_CreateCloseEvent);

void BM_OpenCloseFakePort(benchmark::State& state)
{
    tellvane::win32::testing::FakeDevice fake("COM3");
    for (auto _ : state)
        CloseHandle(open_port("COM3"));
}
BENCHMARK(BM_OpenCloseFakePort);

// A port opened as the program opens it, watching for EV_RXCHAR, with the wait's and the read's
// records and their events; all closed at the end.
struct ReceivingPort {
    explicit ReceivingPort(const char* name) : port(open_port(name))
    {
        SetCommMask(port, EV_RXCHAR);
        wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~ReceivingPort()
    {
        CloseHandle(wait.hEvent);
        CloseHandle(read.hEvent);
        CloseHandle(port);
    }
    ReceivingPort(const ReceivingPort&) = delete;
    ReceivingPort& operator=(const ReceivingPort&) = delete;

    HANDLE port;
    OVERLAPPED wait{};
    OVERLAPPED read{};
};

// What the program does for each byte it shows: status query, one-byte read, status query.
// Returns the bytes read.
std::size_t drain_one_byte_at_a_time(HANDLE port, OVERLAPPED& ov)
{
    DWORD errors = 0, done = 0;
    COMSTAT stat{};
    unsigned char byte = 0;
    std::size_t read = 0;
    for (;;) {
        ClearCommError(port, &errors, &stat);
        if (stat.cbInQue == 0)
            return read;
        ClearCommError(port, &errors, &stat);
        if (ReadFile(port, &byte, 1, &done, &ov))
            read += done;
        ClearCommError(port, &errors, &stat);
        benchmark::DoNotOptimize(byte);
    }
}

void BM_ReceivePathPerByteFake(benchmark::State& state)
{
    tellvane::win32::testing::FakeDevice fake("COM4");
    ReceivingPort com("COM4");
    const std::string chunk(256, 'x');
    DWORD mask = 0, bytes = 0;
    for (auto _ : state) {
        fake.inject(chunk);
        if (!WaitCommEvent(com.port, &mask, &com.wait))
            GetOverlappedResult(com.port, &com.wait, &bytes, TRUE);
        drain_one_byte_at_a_time(com.port, com.read);
        fake.clear_record();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_ReceivePathPerByteFake);

// The same per-byte calls on a real terminal with no observer, as the shipped program makes them:
// a block sent to a pseudo-terminal is taken one byte at a time, mostly from the input queue in
// memory. Blocks of 1 KiB, so that the pseudo-terminal's own buffer never fills.
void BM_ReceivePathPerBytePty(benchmark::State& state)
{
    test_support::PtyPair pty;
    test_support::PortDir dir;
    dir.link(6, pty.slave_path());
    ReceivingPort com("COM6");
    const std::string block(1024, 'x');
    DWORD mask = 0, bytes = 0;
    std::int64_t received = 0;
    for (auto _ : state) {
        pty.send(block);
        std::size_t left = block.size();
        while (left > 0) {
            if (!WaitCommEvent(com.port, &mask, &com.wait) && !GetOverlappedResult(com.port, &com.wait, &bytes, TRUE)) {
                state.SkipWithError("the wait failed");
                break;
            }
            left -= std::min(left, drain_one_byte_at_a_time(com.port, com.read));
        }
        received += static_cast<std::int64_t>(block.size() - left);
    }
    state.SetBytesProcessed(received);
    state.counters["time_per_byte"] =
        benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceivePathPerBytePty);

// One byte from the other end of a pseudo-terminal to a completed EV_RXCHAR wait and its read:
// includes the monitor thread's wake-up.
void BM_PtyByteToWakeUp(benchmark::State& state)
{
    test_support::PtyPair pty;
    test_support::PortDir dir;
    dir.link(5, pty.slave_path());
    ReceivingPort com("COM5");
    DWORD mask = 0, bytes = 0;
    for (auto _ : state) {
        if (WaitCommEvent(com.port, &mask, &com.wait)) {
            state.SkipWithError("a byte was already queued");
            break;
        }
        pty.send(std::string("A"));
        GetOverlappedResult(com.port, &com.wait, &bytes, TRUE);
        drain_one_byte_at_a_time(com.port, com.read);
    }
}
BENCHMARK(BM_PtyByteToWakeUp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
