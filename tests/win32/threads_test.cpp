// Thread life cycle: suspended creation, resume, exit codes, waits and closing handles.
#include "test_support/watchdog.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Shared between a test and the thread it starts. The two atomics are written by the thread while
// the test may read them; `result` and `gate` are plain because the tests set them before
// CreateThread and leave them alone afterwards.
struct Probe {
    std::atomic<bool> ran{false};
    std::atomic<DWORD> seen_id{0};
    DWORD result = 0;
    HANDLE gate = nullptr;  // when set, the procedure waits for it before returning
};

// Records that it ran before it waits on the gate, so `ran` being true means started, not
// finished. The returned value becomes the thread's exit code.
DWORD probe_procedure(LPVOID parameter)
{
    auto* probe = static_cast<Probe*>(parameter);
    probe->ran = true;
    probe->seen_id = GetCurrentThreadId();
    if (probe->gate)
        WaitForSingleObject(probe->gate, INFINITE);
    return probe->result;
}

class ExitCodes : public testing::TestWithParam<DWORD> {};

TEST_P(ExitCodes, SuspendedThreadRunsAfterResumeAndReportsItsResult)
{
    test_support::Watchdog watchdog("a resumed thread to finish");
    Probe probe;
    probe.result = GetParam();
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, probe_procedure, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // STILL_ACTIVE is the ordinary number 259, so a procedure returning it could not be told from
    // a running one. None of the parameters below uses that value.
    EXPECT_EQ(code, STILL_ACTIVE);
    // The 50 ms give a thread that was wrongly started time to set `ran` before it is checked.
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(probe.ran);

    // ResumeThread returns the suspend count from before the call: 1 for a thread created
    // suspended, and 0 further down, once it is no longer suspended.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.seen_id, id);
    // The handle outlives the thread, so the exit code can be read until CloseHandle.
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, GetParam());
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_TRUE(CloseHandle(thread));
}

// 0xFFFFFFFE is -2 when read as signed, so this value shows that all 32 bits of the exit code
// survive.
INSTANTIATE_TEST_SUITE_P(Threads, ExitCodes, testing::Values(0u, 1u, 42u, 0xFFFFFFFEu));

TEST(Threads, ExitCodeStaysActiveWhileTheProcedureRuns)
{
    test_support::Watchdog watchdog("a gated thread");
    Probe probe;
    // Manual reset and initially unsignalled: the procedure is held until SetEvent, and the event
    // then stays signalled.
    probe.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, probe_procedure, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    // This has to come before the infinite wait, since the thread cannot return while the gate is
    // closed.
    SetEvent(probe.gate);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
    CloseHandle(probe.gate);
}

TEST(Threads, ClosingTheHandleOfARunningThreadDetachesIt)
{
    test_support::Watchdog watchdog("a detached thread to finish");
    static Probe probe;  // outlives the thread, which may finish after this test
    probe.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Static for the same reason as the probe: the thread reads it through the pointer it was
    // given.
    struct Pair {
        Probe* probe;
        HANDLE done;
    } static pair;
    pair = {&probe, done};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* both = static_cast<Pair*>(p);
            probe_procedure(both->probe);
            SetEvent(both->done);
            return 0;
        },
        &pair, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The gate is still closed, so the thread cannot have finished and the handle is closed under
    // a live thread.
    EXPECT_TRUE(CloseHandle(thread));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetEvent(probe.gate);
    // With the thread handle gone, `done` is the only way left to learn that the procedure
    // returned.
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    CloseHandle(done);
}

TEST(Threads, ASuspendedThreadWhoseHandleIsClosedNeverRuns)
{
    static Probe probe;
    HANDLE thread = CreateThread(nullptr, 0, probe_procedure, &probe, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    // MAXDWORD is ResumeThread's failure value, not a suspend count.
    EXPECT_EQ(ResumeThread(thread), MAXDWORD);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(probe.ran);
}

TEST(Threads, BadArgumentsAreRefused)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Probe probe;
    EXPECT_EQ(CreateThread(nullptr, 0, probe_procedure, &probe, 0x80, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Both calls are refused, so no thread ever holds a pointer to this probe and it can live on
    // the stack.
    EXPECT_FALSE(probe.ran);
}

TEST(Threads, PrioritiesAreCheckedAndRemembered)
{
    static Probe probe;
    HANDLE thread = CreateThread(nullptr, 0, probe_procedure, &probe, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    struct {
        int priority;
        BOOL accepted;
    } const cases[] = {{THREAD_PRIORITY_NORMAL, TRUE},
                       {THREAD_PRIORITY_HIGHEST, TRUE},
                       {THREAD_PRIORITY_IDLE, TRUE},
                       {THREAD_PRIORITY_TIME_CRITICAL, TRUE},
                       {3, FALSE},
                       {-7, FALSE}};
    // Holds the last accepted priority. After THREAD_PRIORITY_TIME_CRITICAL (15) is accepted, 3
    // and -7 are refused although they lie between idle (-15) and 15, and the thread must still
    // report 15.
    int expected = THREAD_PRIORITY_NORMAL;
    for (const auto& c : cases) {
        EXPECT_EQ(SetThreadPriority(thread, c.priority), c.accepted) << c.priority;
        if (c.accepted)
            expected = c.priority;
        else
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(GetThreadPriority(thread), expected);
    }
    CloseHandle(thread);
}

TEST(Threads, CurrentThreadIdsDiffer)
{
    DWORD here = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), here);
    DWORD there = 0;
    // join() orders the write to `there` before the reads below, so a plain DWORD is enough.
    std::thread([&] { there = GetCurrentThreadId(); }).join();
    EXPECT_NE(here, there);
    EXPECT_NE(there, 0u);
}

TEST(Threads, SleepZeroYieldsAndReturns)
{
    test_support::Watchdog watchdog("Sleep(0) and Sleep(1)");
    Sleep(0);
    Sleep(1);
}

}  // namespace
