// Thread objects: created suspended, kept past the thread's end without auto-delete, deleted
// by themselves with it, and the seam that makes creation fail.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "afx/afx.h"
#include "afx/testing.h"
#include "test_support/watchdog.h"

namespace afx_test {
namespace {

using namespace std::chrono_literals;

// The mutex guards ran and released, while runs is atomic because tests read it without the lock.
// Both directions share one condition variable, so each waiter checks its own flag. The gate has
// to outlive the thread that uses it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool ran = false;
    bool released = false;
    std::atomic<int> runs{0};
};

UINT RunAndWait(LPVOID param)
{
    // Counts the run, announces it and then blocks until released is set; if it was set
    // beforehand, the wait returns at once. The exit code 17 differs from both 0 and STILL_ACTIVE,
    // so a test can tell that it came from here.
    auto* gate = static_cast<Gate*>(param);
    ++gate->runs;
    std::unique_lock lock(gate->mutex);
    gate->ran = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->released; });
    return 17;
}

void Release(Gate& gate)
{
    // The flag changes under the lock, so the thread cannot miss the wake-up between testing its
    // predicate and going to sleep.
    std::lock_guard lock(gate.mutex);
    gate.released = true;
    gate.changed.notify_all();
}

bool WaitRan(Gate& gate)
{
    std::unique_lock lock(gate.mutex);
    // Since ran is never reset, this also succeeds when the thread ran before the call. It gives
    // false after five seconds without a run.
    return gate.changed.wait_for(lock, 5s, [&] { return gate.ran; });
}

TEST(WinThreadTest, SuspendedThreadRunsOnlyAfterResumeAndOutlivesItsEndWithoutAutoDelete)
{
    Gate gate;
    CWinThread* thread = AfxBeginThread(RunAndWait, &gate, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(thread->m_hThread, nullptr);
    EXPECT_TRUE(thread->m_bAutoDelete) << "auto-delete is on until the owner clears it";
    // Cleared while the thread is still suspended. Once it runs it could end and delete the
    // object, and the later reads of m_hThread would touch freed memory.
    thread->m_bAutoDelete = FALSE;
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(gate.runs.load(), 0) << "a suspended thread must not run";

    // ResumeThread returns the suspend count from before the call, so 1 means this call set the
    // thread going.
    EXPECT_EQ(thread->ResumeThread(), 1u);
    ASSERT_TRUE(WaitRan(gate));
    Release(gate);
    {
        test_support::Watchdog watchdog("the thread to end", 5s);
        EXPECT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
    }
    ASSERT_TRUE(GetExitCodeThread(thread->m_hThread, &code)) << "the handle lives as long as the object";
    EXPECT_EQ(code, 17u);
    // Copied first, because the member is gone once the object is deleted.
    HANDLE handle = thread->m_hThread;
    delete thread;
    EXPECT_FALSE(GetExitCodeThread(handle, &code)) << "deleting the object closes its handle";
}

TEST(WinThreadTest, WithoutSuspendTheThreadRunsAtOnceAndDeletesItself)
{
    Gate gate;
    // Nobody calls Release here, so the gate is opened before the thread exists.
    gate.released = true;
    CWinThread* thread = AfxBeginThread(RunAndWait, &gate);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(WaitRan(gate));
    // The object is gone with the thread; LeakSanitizer would report it otherwise.
}

TEST(WinThreadTest, FailNextThreadCreationFailsExactlyOneCall)
{
    Gate gate;
    gate.released = true;
    afx::testing::fail_next_thread_creation();
    EXPECT_EQ(AfxBeginThread(RunAndWait, &gate, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED), nullptr);
    EXPECT_EQ(gate.runs.load(), 0);
    // The same call again, now expected to succeed, shows that the armed failure was used up by
    // the first one.
    CWinThread* thread = AfxBeginThread(RunAndWait, &gate, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    test_support::Watchdog watchdog("the thread to end", 5s);
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
    delete thread;
}

TEST(WinThreadTest, PriorityIsAppliedToTheThread)
{
    Gate gate;
    gate.released = true;
    CWinThread* thread = AfxBeginThread(RunAndWait, &gate, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    // Read while the thread is still suspended, so it cannot have ended before the check.
    EXPECT_EQ(GetThreadPriority(thread->m_hThread), THREAD_PRIORITY_BELOW_NORMAL);
    thread->ResumeThread();
    test_support::Watchdog watchdog("the thread to end", 5s);
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
}

}  // namespace
}  // namespace afx_test
