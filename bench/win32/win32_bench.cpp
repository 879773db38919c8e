// Timings of the Win32 layer's hot paths: events, and the program's receive path per byte.
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "win32/testing/fake_device.h"
#include "win32/windows.h"

#include <benchmark/benchmark.h>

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

// What the program does for each byte it shows: status query, one-byte read, status query.
void drain_one_byte_at_a_time(HANDLE port, OVERLAPPED& ov)
{
    DWORD errors = 0, done = 0;
    COMSTAT stat{};
    unsigned char byte;
    for (;;) {
        ClearCommError(port, &errors, &stat);
        if (stat.cbInQue == 0)
            break;
        ClearCommError(port, &errors, &stat);
        ReadFile(port, &byte, 1, &done, &ov);
        ClearCommError(port, &errors, &stat);
        benchmark::DoNotOptimize(byte);
    }
}

void BM_ReceivePathPerByteFake(benchmark::State& state)
{
    tellvane::win32::testing::FakeDevice fake("COM4");
    HANDLE port = open_port("COM4");
    SetCommMask(port, EV_RXCHAR);
    OVERLAPPED wait{}, read{};
    wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const std::string chunk(256, 'x');
    DWORD mask = 0, bytes = 0;
    for (auto _ : state) {
        fake.inject(chunk);
        if (!WaitCommEvent(port, &mask, &wait))
            GetOverlappedResult(port, &wait, &bytes, TRUE);
        drain_one_byte_at_a_time(port, read);
        fake.clear_record();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
    CloseHandle(wait.hEvent);
    CloseHandle(read.hEvent);
    CloseHandle(port);
}
BENCHMARK(BM_ReceivePathPerByteFake);

// One byte from the other end of a pseudo-terminal to a completed EV_RXCHAR wait and its read:
// includes the monitor thread's wake-up.
void BM_PtyByteToWakeUp(benchmark::State& state)
{
    test_support::PtyPair pty;
    test_support::PortDir dir;
    dir.link(5, pty.slave_path());
    HANDLE port = open_port("COM5");
    SetCommMask(port, EV_RXCHAR);
    OVERLAPPED wait{}, read{};
    wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD mask = 0, bytes = 0;
    for (auto _ : state) {
        if (WaitCommEvent(port, &mask, &wait)) {
            state.SkipWithError("a byte was already queued");
            break;
        }
        pty.send(std::string("A"));
        GetOverlappedResult(port, &wait, &bytes, TRUE);
        drain_one_byte_at_a_time(port, read);
    }
    CloseHandle(wait.hEvent);
    CloseHandle(read.hEvent);
    CloseHandle(port);
}
BENCHMARK(BM_PtyByteToWakeUp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
