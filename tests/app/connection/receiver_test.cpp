// The receiver thread: its first text, one text per byte in arrival order with each taken by the
// status line before the next byte is read, and every way it ends: Stop while it waits, Stop
// before its loop, Stop during a drain and on a line that never pauses, a hang-up, a failed wait,
// a device whose status query fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connection_fixture.h"

namespace connection_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStartText = "Start worker Thread";

void ExpectOneEndMessage(const ObservedDialog& dialog)
{
    ASSERT_EQ(dialog.end_messages.size(), 1u);
    EXPECT_EQ(dialog.end_messages[0].wParam, 0u);
    EXPECT_EQ(dialog.end_messages[0].lParam, 0);
}

TEST_F(PtyPortTest, ReceiverShowsEachByteInOrderBeforeReadingTheNext)
{
    OpenPty();
    StartReceiver();
    EXPECT_EQ(NextStatusText([&] { pty_.send(Bytes{0x41, 0x0A, 0x00}); }), kStartText);

    const struct {
        const char* text;
        DWORD leftInQueue;
    } expected[] = {{"InChar = 41", 2}, {"InChar = a", 1}, {"InChar = 0", 0}};
    for (const auto& step : expected) {
        DWORD queued = 0;
        EXPECT_EQ(NextStatusText([&] { queued = dialog_.BytesInQueue(); }), step.text);
        EXPECT_EQ(queued, step.leftInQueue) << "bytes were taken while \"" << step.text << "\" was not yet shown";
    }

    StopReceiver();
    FinishReceiver();
    EXPECT_EQ(Status(), "InChar = 0");
    ExpectOneEndMessage(dialog_);
}

// Stop is looked at before every byte: the byte being shown is the last, and what is still
// queued stays unread.
TEST_F(PtyPortTest, StopDuringADrainEndsItBeforeTheNextByte)
{
    OpenPty();
    StartReceiver();
    EXPECT_EQ(NextStatusText([&] { pty_.send(std::string("ABCDE")); }), kStartText);
    EXPECT_EQ(NextStatusText([&] { StopReceiver(); }), "InChar = 41");

    FinishReceiver();
    EXPECT_EQ(Status(), "InChar = 41");
    EXPECT_EQ(dialog_.BytesInQueue(), 4u) << "bytes were taken after Stop";
    ExpectOneEndMessage(dialog_);
}

// A line that never pauses: before each byte is taken another arrives, so the queue is never
// empty. Every byte is shown once and in order, and Stop ends the receiver at the next byte.
TEST_F(FakePortTest, StopEndsTheDrainOfALineThatNeverPauses)
{
    constexpr int kAhead = 8;
    constexpr int kShown = 300;  // more than 256, so the pattern's values come round again
    OpenFake();
    StartReceiver();
    EXPECT_EQ(NextStatusText(), kStartText);
    ASSERT_TRUE(gui_support::wait_until([&] { return Count(Operation::WaitCommEvent) == 1; }));
    Bytes first;
    for (int i = 0; i < kAhead; ++i)
        first.push_back(static_cast<std::uint8_t>(i));
    device_.inject(first);

    char expected[32];
    for (int i = 0; i < kShown; ++i) {
        std::snprintf(expected, sizeof expected, "InChar = %x", i & 0xFF);
        const bool last = i == kShown - 1;
        const std::string shown = NextStatusText([&] {
            device_.inject(Bytes{static_cast<std::uint8_t>((i + kAhead) & 0xFF)});
            if (last)
                StopReceiver();
        });
        ASSERT_EQ(shown, expected) << "byte " << i;
    }

    FinishReceiver();
    EXPECT_EQ(Status(), expected);
    ExpectOneEndMessage(dialog_);
    EXPECT_EQ(Count(Operation::ReadFile), kShown) << "a byte was read that was not shown, or twice";
    // The device moves what the line holds into its own queue; between them nothing is lost.
    const std::size_t left = dialog_.BytesInQueue() + device_.input_queued();
    EXPECT_EQ(left, static_cast<std::size_t>(kAhead)) << "bytes queued at Stop were taken";
    EXPECT_EQ(Count(Operation::WaitCommEvent), 1) << "the wait was armed again after Stop";
}

// Stop with no data arriving, wherever it finds the receiver: the status line keeps the first
// text, the wait is armed and left pending, nothing is read, and the end is posted.
class ReceiverStop : public FakePortTest, public testing::WithParamInterface<bool> {};

TEST_P(ReceiverStop, EndsWithItsMessageAndExitCodeZero)
{
    const bool beforeTheLoop = GetParam();
    OpenFake();
    if (beforeTheLoop) {
        receiver_ = AfxBeginThread(ReceiverThreadProc, &dialog_, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, NULL);
        ASSERT_NE(receiver_, nullptr);
        receiver_->m_bAutoDelete = FALSE;
        dialog_.m_bRunning = TRUE;
        StopReceiver();
        receiver_->ResumeThread();
        EXPECT_EQ(NextStatusText(), kStartText);
    } else {
        StartReceiver();
        EXPECT_EQ(NextStatusText(), kStartText);
        ASSERT_TRUE(gui_support::wait_until([&] { return Count(Operation::WaitCommEvent) == 1; }))
            << "the receiver never armed its wait";
        StopReceiver();
    }

    FinishReceiver();
    EXPECT_EQ(Status(), kStartText);
    ExpectOneEndMessage(dialog_);
    const auto calls = device_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, Operation::SetCommMask);
    EXPECT_EQ(calls[0].value, EV_RXCHAR);
    EXPECT_EQ(calls[1].operation, Operation::WaitCommEvent);
    EXPECT_EQ(calls[1].error, ERROR_IO_PENDING);
}

INSTANTIATE_TEST_SUITE_P(Moments, ReceiverStop, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                             return p.param ? "BeforeTheFirstLoopTest" : "WhileWaiting";
                         });

// The far end goes away: the status line says so once, and the receiver then sleeps in a wait
// that only Stop ends.
TEST_F(FakePortTest, AHangUpIsShownAndTheReceiverThenSleepsUntilStop)
{
    OpenFake();
    StartReceiver();
    EXPECT_EQ(NextStatusText(), kStartText);
    ASSERT_TRUE(gui_support::wait_until([&] { return Count(Operation::WaitCommEvent) == 1; }));

    device_.hang_up();
    EXPECT_EQ(NextStatusText(), "Com Port Disconnected");
    EXPECT_EQ(dialog_.m_dwLastError, ERROR_BAD_COMMAND);
    const auto calls = device_.calls();
    EXPECT_EQ(calls.back().operation, Operation::WaitCommEvent);
    EXPECT_EQ(calls.back().error, ERROR_IO_PENDING) << "the wait after the hang-up does not block";

    StopReceiver();
    FinishReceiver();
    EXPECT_EQ(Status(), "Com Port Disconnected");
    ExpectOneEndMessage(dialog_);
    EXPECT_EQ(Count(Operation::WaitCommEvent), 2) << "the receiver went round without blocking";
    EXPECT_EQ(Count(Operation::ReadFile), 0);
}

// Only the code of a line that has gone is a disconnect: a wait that fails for any other reason
// is armed again as before and shown as nothing.
struct FailedWait {
    const char* name;
    DWORD error;
    bool disconnect;
};

class FailedWaitTest : public FakePortTest, public testing::WithParamInterface<FailedWait> {};

TEST_P(FailedWaitTest, IsShownAsADisconnectOnlyWhenTheLineHasGone)
{
    OpenFake();
    device_.fail(Operation::WaitCommEvent, GetParam().error, 0, 1);
    StartReceiver();
    EXPECT_EQ(NextStatusText(), kStartText);
    if (GetParam().disconnect) {
        EXPECT_EQ(NextStatusText(), "Com Port Disconnected");
    }
    ASSERT_TRUE(gui_support::wait_until([&] { return Count(Operation::WaitCommEvent) == 2; }))
        << "the failed wait was not armed again";

    StopReceiver();
    FinishReceiver();
    EXPECT_EQ(dialog_.m_dwLastError, GetParam().error) << "the failed wait's code was not kept";
    EXPECT_EQ(Status(), GetParam().disconnect ? "Com Port Disconnected" : kStartText);
    EXPECT_EQ(Count(Operation::WaitCommEvent), 2);
    ExpectOneEndMessage(dialog_);
}

INSTANTIATE_TEST_SUITE_P(Codes, FailedWaitTest,
                         testing::Values(FailedWait{"LineGone", ERROR_BAD_COMMAND, true},
                                         FailedWait{"DeviceFault", ERROR_GEN_FAILURE, false},
                                         FailedWait{"Aborted", ERROR_OPERATION_ABORTED, false},
                                         FailedWait{"AccessDenied", ERROR_ACCESS_DENIED, false},
                                         FailedWait{"InvalidParameter", ERROR_INVALID_PARAMETER, false}),
                         [](const testing::TestParamInfo<FailedWait>& p) { return std::string(p.param.name); });

// A receiver waiting on the fake device when bytes arrive that no status query can see.
class UnreadableBytesTest : public FakePortTest {
protected:
    void StartAndSendUnreadableBytes()
    {
        OpenFake();
        StartReceiver();
        EXPECT_EQ(NextStatusText(), kStartText);
        ASSERT_TRUE(gui_support::wait_until([&] { return Count(Operation::WaitCommEvent) == 1; }));

        device_.fail(Operation::ClearCommError, ERROR_GEN_FAILURE, 0, -1);
        device_.inject(std::string("abc"));
    }
};

TEST_F(UnreadableBytesTest, AFailingStatusQueryEndsTheDrainAndStopStillEndsTheReceiver)
{
    ASSERT_NO_FATAL_FAILURE(StartAndSendUnreadableBytes());
    // The drain has ended once the wait is armed again.
    ASSERT_TRUE(gui_support::wait_until([&] { return Count(Operation::WaitCommEvent) >= 2; }))
        << "the receiver stayed in its drain";

    StopReceiver();
    FinishReceiver();
    EXPECT_EQ(Status(), kStartText);
    EXPECT_EQ(Count(Operation::ReadFile), 0);
    ExpectOneEndMessage(dialog_);
}

// Bytes the receiver cannot take must not wake it again and again: a wait armed after a drain
// that left them behind stays pending until something new arrives. Disabled while the wait
// completes at once for bytes already reported, which turns the receiver into a busy loop.
TEST_F(UnreadableBytesTest, DISABLED_BytesLeftByAFailingStatusQueryDoNotWakeTheReceiverAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartAndSendUnreadableBytes());
    ASSERT_TRUE(gui_support::wait_until([&] { return Count(Operation::WaitCommEvent) >= 2; }));
    const auto calls = device_.calls();
    std::vector<DWORD> waitResults;
    for (const auto& call : calls)
        if (call.operation == Operation::WaitCommEvent)
            waitResults.push_back(call.error);
    EXPECT_EQ(waitResults, (std::vector<DWORD>{ERROR_IO_PENDING, ERROR_IO_PENDING}))
        << "the wait armed after the drain ended at once";
}

}  // namespace
}  // namespace connection_test
