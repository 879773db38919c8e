// Handles, last error and events.
#include "test_support/watchdog.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Exercises handle values, the per-thread last error and event objects through the Win32 calls
// alone. Most tests get an unnamed event from this helper, set or reset it, and judge its state by
// what WaitForSingleObject returns. A manual-reset event stays set until it is reset, while an
// auto-reset event is used up by the one wait it releases, and the threaded tests are built around
// that difference. The helper's checks are non-fatal because it returns a value, so a failed
// creation is reported and the handle still reaches the caller.
HANDLE make_event(BOOL manual, BOOL initial)
{
    HANDLE event = CreateEventA(nullptr, manual, initial, nullptr);
    EXPECT_NE(event, nullptr);
    EXPECT_NE(event, INVALID_HANDLE_VALUE);
    return event;
}

TEST(Handles, ClosingTwiceOrClosingNonHandlesIsRefused)
{
    HANDLE event = make_event(TRUE, FALSE);
    ASSERT_TRUE(CloseHandle(event));

    // Covers a handle that was valid a moment ago, the two customary "no handle" values, small
    // made-up numbers and one close to the top of the address range. Each must be refused with an
    // error, not dereferenced.
    const HANDLE refused[] = {event,
                              nullptr,
                              INVALID_HANDLE_VALUE,
                              reinterpret_cast<HANDLE>(1),
                              reinterpret_cast<HANDLE>(0x1234),
                              reinterpret_cast<HANDLE>(~std::uintptr_t{0} - 3)};
    for (HANDLE value : refused) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(value)) << value;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << value;
        EXPECT_FALSE(SetEvent(value)) << value;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << value;
        EXPECT_EQ(WaitForSingleObject(value, 0), WAIT_FAILED) << value;
    }
}

TEST(Handles, ClosedValuesAreNotHandedOutAgainSoon)
{
    HANDLE closed = make_event(TRUE, FALSE);
    ASSERT_TRUE(CloseHandle(closed));
    std::set<HANDLE> seen;
    // Each event is closed before the next is created, so its value would be free for immediate
    // reuse. Keeping values apart means a stale handle is refused and does not reach a newer
    // object.
    for (int i = 0; i < 1000; ++i) {
        HANDLE event = make_event(TRUE, FALSE);
        EXPECT_NE(event, closed);
        EXPECT_TRUE(seen.insert(event).second) << "value handed out twice";
        ASSERT_TRUE(CloseHandle(event));
    }
}

TEST(Handles, AHandleOfAnotherKindIsRefused)
{
    // Created suspended, so the thread cannot run and finish while its handle is being tried.
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(SetEvent(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE event = make_event(TRUE, FALSE);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // ResumeThread returns the previous suspend count, for which zero is valid, so failure is
    // MAXDWORD.
    EXPECT_EQ(ResumeThread(event), MAXDWORD);
    CloseHandle(event);
    CloseHandle(thread);
}

TEST(LastError, BelongsToTheCallingThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts nonzero so that ERROR_SUCCESS can only have been written by the new thread, whose
    // last error begins at zero despite the value set here.
    DWORD seen_elsewhere = 1;
    std::thread([&] {
        seen_elsewhere = GetLastError();
        SetLastError(ERROR_GEN_FAILURE);
    }).join();
    EXPECT_EQ(seen_elsewhere, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// One starting state, the calls made on it and the results of two waits in a row. `set` is applied
// before `reset`, so a case with both ends up clear.
struct EventCase {
    const char* name;
    BOOL manual;
    BOOL initial;
    bool set;
    bool reset;
    DWORD first_wait;
    DWORD second_wait;
};

class EventStates : public testing::TestWithParam<EventCase> {};

TEST_P(EventStates, WaitsSeeTheState)
{
    const EventCase& c = GetParam();
    HANDLE event = make_event(c.manual, c.initial);
    if (c.set) {
        ASSERT_TRUE(SetEvent(event));
    }
    if (c.reset) {
        ASSERT_TRUE(ResetEvent(event));
    }
    // A zero timeout polls without sleeping. Two polls tell the kinds apart: a set manual-reset
    // event gives WAIT_OBJECT_0 twice, a set auto-reset event gives it once and then WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.first_wait);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.second_wait);
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventStates,
    testing::Values(EventCase{"manual_initially_clear", TRUE, FALSE, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                    EventCase{"manual_initially_set_stays_set", TRUE, TRUE, false, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
                    EventCase{"manual_set_stays_set", TRUE, FALSE, true, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
                    EventCase{"manual_set_then_reset", TRUE, FALSE, true, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
                    EventCase{"auto_set_releases_one_wait", FALSE, FALSE, true, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
                    EventCase{"auto_initially_set", FALSE, TRUE, false, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
                    EventCase{"auto_reset_clears", FALSE, TRUE, false, true, WAIT_TIMEOUT, WAIT_TIMEOUT}),
    [](const testing::TestParamInfo<EventCase>& param_info) { return param_info.param.name; });

TEST(Events, NamedEventsAreRefused)
{
    SetLastError(0);
    // A refused creation returns null, not INVALID_HANDLE_VALUE.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "shared"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Events, SetEventFromAnotherThreadWakesAWaiter)
{
    test_support::Watchdog watchdog("a waiter woken by SetEvent");
    HANDLE event = make_event(TRUE, FALSE);
    // The set may come before or after the wait begins. A manual-reset event stays set, so the
    // wait ends in either order.
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Events, OneSetOfAnAutoResetEventReleasesOneSleeperAndIsUsedUp)
{
    test_support::Watchdog watchdog("two sleepers on an auto-reset event");
    HANDLE event = make_event(FALSE, FALSE);
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;
    auto sleeper = [&] {
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    };
    std::thread first(sleeper), second(sleeper);
    // Each set waits until a sleeper has counted itself before the next one is made. Two sets in
    // quick succession could merge into one on an auto-reset event and leave the second sleeper
    // waiting for good.
    for (int expected = 1; expected <= 2; ++expected) {
        ASSERT_TRUE(SetEvent(event));
        std::unique_lock lock(mutex);
        // The predicate is checked under the mutex before sleeping, so a notification sent before
        // this point is not missed.
        changed.wait(lock, [&] { return released >= expected; });
    }
    first.join();
    second.join();
    EXPECT_EQ(released, 2);
    // If one set had released both sleepers, `released` would already be 2 in the second round,
    // and that round's set would have nobody to use it up.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "a set was left over: one released two";
    CloseHandle(event);
}

TEST(Events, OneSetOfAManualResetEventReleasesEverySleeper)
{
    test_support::Watchdog watchdog("three sleepers on a manual-reset event");
    HANDLE event = make_event(TRUE, FALSE);
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i)
        sleepers.emplace_back([event] { EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0); });
    // Some sleepers may not have reached their wait yet. They still get through, because nothing
    // resets the event.
    ASSERT_TRUE(SetEvent(event));
    for (auto& sleeper : sleepers)
        sleeper.join();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

// Two threads hand a turn back and forth; a wake-up lost between a check and a sleep hangs it.
TEST(Events, ATurnPassedBackAndForthIsNeverLost)
{
    test_support::Watchdog watchdog("events passed back and forth");
    struct Pair {
        BOOL manual;
        const char* name;
    };
    for (Pair kind : {Pair{FALSE, "auto-reset"}, Pair{TRUE, "manual-reset"}}) {
        SCOPED_TRACE(kind.name);
        HANDLE ping = make_event(kind.manual, FALSE);
        HANDLE pong = make_event(kind.manual, FALSE);
        constexpr int kTurns = 5000;
        std::thread other([&] {
            for (int i = 0; i < kTurns; ++i) {
                WaitForSingleObject(ping, INFINITE);
                // The reset has to come before the answer. Once pong is set, the main thread may
                // set ping for the next turn, and a later reset would erase that turn and leave
                // both threads waiting.
                if (kind.manual)
                    ResetEvent(ping);
                SetEvent(pong);
            }
        });
        for (int i = 0; i < kTurns; ++i) {
            SetEvent(ping);
            ASSERT_EQ(WaitForSingleObject(pong, INFINITE), WAIT_OBJECT_0);
            // Pong is likewise cleared before the next ping, or the following wait could pass on
            // the previous turn's answer.
            if (kind.manual)
                ResetEvent(pong);
        }
        // Both handles are used by the other thread, so they are closed only after it has ended.
        other.join();
        CloseHandle(ping);
        CloseHandle(pong);
    }
}

TEST(Events, ClosingAnEventWhileAnotherThreadWaitsIsSafe)
{
    test_support::Watchdog watchdog("a timed wait on a closed event");
    HANDLE event = make_event(TRUE, FALSE);
    DWORD result = 0;
    // The timeout is finite because nobody can set the event once its handle is closed, so a wait
    // that has already begun must end by itself.
    std::thread waiter([&] { result = WaitForSingleObject(event, 200); });
    ASSERT_TRUE(CloseHandle(event));
    // The join also orders the waiter's write to `result` before the check below reads it.
    waiter.join();
    // The wait either began before the close (and times out) or after it (and is refused).
    EXPECT_TRUE(result == WAIT_TIMEOUT || result == WAIT_FAILED) << result;
}

}  // namespace
