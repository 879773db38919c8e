// Messages between threads: a send from another thread runs on the owner thread while the
// sender waits, also inside a message box's loop; posts keep their order; a sender blocked on
// a window that is destroyed comes back.
#include <gtest/gtest.h>

#include <QLabel>

#include <atomic>
#include <cstring>
#include <future>

#include "test_dialog.h"

namespace afx_test {
namespace {

using namespace std::chrono_literals;

// The thread that runs a test opens the dialog and so owns it, and OnWorker supplies the other
// thread. The handler appends to dialog.values on the owner thread, where the tests also read it.
// A test therefore calls wait_until where a message should be handled, and avoids it where the
// message should still be queued.
class CrossThreadTest : public gui_support::GuiTest {
protected:
    void SetUp() override { ASSERT_TRUE(dialog.Open()); }

    // Runs `work` on a new thread; the future is ready when it returns.
    template <typename Work>
    static auto OnWorker(Work work)
    {
        // std::launch::async forces a real thread. The default policy may defer the work until
        // get(), which would run it on the owner thread, and Ready() would then never see the
        // future as ready. The destructor of such a future also waits for the work to end.
        return std::async(std::launch::async, std::move(work));
    }

    template <typename Future>
    static bool Ready(Future& future)
    {
        // A zero wait only polls. The owner must not block here, since the worker may be waiting
        // for it to run a handler.
        return future.wait_for(0s) == std::future_status::ready;
    }

    TestDialog dialog;
};

TEST_F(CrossThreadTest, SendFromAnotherThreadRunsOnTheOwnerAndReturnsTheHandlersResult)
{
    // 40 and 2 come back as 42, which neither a default zero nor one of the two arguments alone
    // could imitate.
    auto sent = OnWorker([this] { return dialog.SendMessage(WM_TEST_VALUE, 40, 2); });
    // Waiting comes before get(): get() would block the owner thread, and the handler that the
    // sender waits for has to run on that thread.
    ASSERT_TRUE(gui_support::wait_until([&] { return Ready(sent); })) << "the send was never handled";
    EXPECT_EQ(sent.get(), 42);
    EXPECT_EQ(dialog.valueThread, std::this_thread::get_id());
}

TEST_F(CrossThreadTest, SenderWaitsUntilTheOwnerHandlesTheMessage)
{
    auto sent = OnWorker([this] { return dialog.SendMessage(WM_TEST_VALUE, 1, 0); });
    // Makes sure the send has reached the queue. Without this step the two checks below could pass
    // merely because the worker had not started yet.
    ASSERT_TRUE(afx::testing::wait_for_queued_sends(1, 5s));
    // The owner has run no event loop since: the message is queued and the sender still waits.
    EXPECT_FALSE(Ready(sent));
    EXPECT_TRUE(dialog.values.empty());
    ASSERT_TRUE(gui_support::wait_until([&] { return Ready(sent); }));
    EXPECT_EQ(dialog.values, std::vector<WPARAM>{1});
}

TEST_F(CrossThreadTest, SendIsHandledWhileAMessageBoxIsOpen)
{
    // Declared outside the callback so that it outlives it and can be filled while the box is
    // open.
    std::future<LRESULT> sent;
    bool handledWhileOpen = false;
    gui_support::MessageBoxCatcher catcher([&] {
        sent = OnWorker([this] { return dialog.SendMessage(WM_TEST_VALUE, 7, 0); });
        // Recorded inside the callback, because after MessageBox returns a send handled in the
        // box's loop could not be told from one handled later.
        handledWhileOpen = gui_support::wait_until([&] { return Ready(sent); });
    });
    dialog.MessageBox("Waiting", "Box", MB_OK);
    // Checked first: with no box caught, a false handledWhileOpen would say nothing about sends.
    ASSERT_TRUE(catcher.caught());
    EXPECT_TRUE(handledWhileOpen) << "the sender stayed blocked while the box was open";
    EXPECT_EQ(dialog.values, std::vector<WPARAM>{7});
}

TEST_F(CrossThreadTest, PostedMessagesArriveInOrder)
{
    constexpr WPARAM kCount = 500;
    auto posted = OnWorker([this] {
        for (WPARAM i = 0; i < kCount; ++i)
            if (!dialog.PostMessage(WM_TEST_VALUE, i, 0))
                return false;
        return true;
    });
    // Waits for the handled messages and not for the future, which only tells that the last post
    // was queued.
    ASSERT_TRUE(gui_support::wait_until([&] { return dialog.values.size() == kCount; }));
    EXPECT_TRUE(posted.get());
    // The payload equals its position, so value 0 belongs in slot 0 and 499 in slot 499. ASSERT
    // stops at the first mismatch, as one lost message would shift every later one.
    for (WPARAM i = 0; i < kCount; ++i)
        ASSERT_EQ(dialog.values[i], i);
}

TEST_F(CrossThreadTest, PostFromTheOwnerThreadIsQueuedNotCalled)
{
    EXPECT_TRUE(dialog.PostMessage(WM_TEST_VALUE, 3, 0));
    // No events have run since the post, so a value here would mean that PostMessage had called
    // the handler itself.
    EXPECT_TRUE(dialog.values.empty());
    ASSERT_TRUE(gui_support::wait_until([&] { return !dialog.values.empty(); }));
    EXPECT_EQ(dialog.values, std::vector<WPARAM>{3});
}

TEST_F(CrossThreadTest, BlockedSenderReturnsZeroWhenTheWindowIsDestroyed)
{
    auto sent = OnWorker([this] { return dialog.SendMessage(WM_TEST_VALUE, 9, 0); });
    ASSERT_TRUE(afx::testing::wait_for_queued_sends(1, 5s));
    dialog.DestroyWindow();
    test_support::Watchdog watchdog("the blocked sender to come back", 5s);
    // get() runs no event loop, so DestroyWindow must already have released the sender. It has no
    // timeout of its own either, hence the watchdog.
    EXPECT_EQ(sent.get(), 0);
    // The queued 9 is dropped with the window, not delivered on the way out.
    EXPECT_TRUE(dialog.values.empty());
}

TEST_F(CrossThreadTest, MessagesToADestroyedWindowFailAtOnce)
{
    // The control object is a member of the dialog object, so it outlives its window and can still
    // be called after the destroy.
    CStatic& status = dialog.m_stcStatus;
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    EXPECT_EQ(status.GetSafeHwnd(), nullptr);
    // The owner blocks in get() below, so a call that still waited for the owner would never
    // return.
    auto result = OnWorker([&] {
        status.SetWindowText("late");
        return std::make_pair(dialog.SendMessage(WM_TEST_VALUE, 1, 0), dialog.PostMessage(WM_TEST_VALUE, 1, 0));
    });
    test_support::Watchdog watchdog("sends to a destroyed window to fail", 5s);
    EXPECT_EQ(result.get(), std::make_pair(LRESULT{0}, BOOL{FALSE}));
}

TEST_F(CrossThreadTest, StatusTextFromAnotherThreadIsReadableAtOnceAndShownSoon)
{
    auto written = OnWorker([this] {
        std::vector<std::string> readBack;
        for (int i = 0; i < 200; ++i) {
            std::string text = "InChar = " + std::to_string(i);
            dialog.m_stcStatus.SetWindowText(text.c_str());
            std::string got;
            dialog.m_stcStatus.GetWindowText(got);
            if (got != text)
                readBack.push_back(got + " instead of " + text);
        }
        return readBack;
    });
    ASSERT_TRUE(gui_support::wait_until([&] { return Ready(written); }));
    EXPECT_EQ(written.get(), std::vector<std::string>{}) << "a text read right after it was set differed";
    auto* label = qobject_cast<QLabel*>(afx::testing::widget_of(dialog.m_stcStatus));
    ASSERT_NE(label, nullptr);
    // The label may lag behind the stored text, so only the last of the 200 writes, number 199, is
    // waited for.
    EXPECT_TRUE(gui_support::wait_until([&] { return label->text() == "InChar = 199"; }))
        << "the label shows \"" << label->text().toStdString() << "\"";
    // Qt's accessibility default: the label's name is its text, never a fixed name.
    EXPECT_TRUE(label->accessibleName().isEmpty());
}

TEST_F(CrossThreadTest, OtherThreadsHaveNoFocusWindow)
{
    // The owner must have a focus window, or the worker's null would prove nothing.
    ASSERT_NE(CWnd::GetFocus(), nullptr);
    auto focus = OnWorker([] { return CWnd::GetFocus(); });
    test_support::Watchdog watchdog("GetFocus on a worker", 5s);
    EXPECT_EQ(focus.get(), nullptr);
}

TEST_F(CrossThreadTest, OwnerThreadTextRoundTripsThroughTheMessages)
{
    struct Case {
        CWnd* window;
        const char* text;
    } cases[] = {
        {&dialog.m_stcStatus, "Start worker Thread"},
        {&dialog.m_btnStart, "Go"},
        {&dialog.m_cboPort, "Com9"},
        {&dialog, "New caption"},
        {&dialog.m_stcStatus, "<b>not markup</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.window->SetWindowText(c.text);
        std::string got;
        c.window->GetWindowText(got);
        EXPECT_EQ(got, c.text);
        char small[4];
        // Four bytes hold three characters and the terminating null: "Com9" gives 3 and "Com",
        // while "Go" fits whole and gives 2.
        EXPECT_EQ(c.window->GetWindowText(small, sizeof small),
                  static_cast<int>(std::min<std::size_t>(std::strlen(c.text), 3)));
        EXPECT_EQ(std::string(small), std::string(c.text).substr(0, 3));
    }
    EXPECT_EQ(afx::testing::widget_of(dialog)->windowTitle(), "New caption");
}

}  // namespace
}  // namespace afx_test
