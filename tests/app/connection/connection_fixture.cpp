/*
 * Lets a test drive the dialog and its receiver thread one step at a time. StartReceiver sets the
 * run flag before it resumes the thread; after that NextStatusText lets through one blocked status
 * write per call. When the thread ends, its message lands in end_messages, and FinishReceiver
 * waits for that message and then for the thread itself. TearDown first stops a receiver that is
 * still running, because the thread works on dialog_, and only then closes the port and the
 * window. The derived fixtures set the baud index before they open a port.
 */
#include "connection_fixture.h"

#include <QCoreApplication>

#include <chrono>

#include "afx/testing.h"
#include "test_support/watchdog.h"

namespace connection_test {

using namespace std::chrono_literals;

LRESULT ObservedDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_RECEIVER_ENDED) {
        end_messages.push_back({wParam, lParam});
        return 0;
    }
    return CTellvaneDlg::WindowProc(message, wParam, lParam);
}

void ConnectionTest::SetUp()
{
    ASSERT_TRUE(dialog_.Create(IDD_TELLVANE_DIALOG)) << "the dialog could not be created from its template";
}

void ConnectionTest::TearDown()
{
    if (receiver_ != nullptr) {
        if (!ReceiverEnded()) {
            StopReceiver();
            EXPECT_TRUE(gui_support::wait_until([&] { return ReceiverEnded(); }, 10s))
                << "the receiver did not end after Stop";
        }
        // With m_bAutoDelete cleared the thread object does not free itself, so it is deleted
        // here, but only once its thread has ended.
        if (ReceiverEnded()) {
            delete receiver_;
        }
        receiver_ = nullptr;
    }
    dialog_.ClosePort();
    dialog_.DestroyWindow();
    gui_support::GuiTest::TearDown();
}

std::string ConnectionTest::Status() const
{
    std::string text;
    dialog_.m_stcStatus.GetWindowText(text);
    return text;
}

void ConnectionTest::SetStatus(const char* text)
{
    dialog_.m_stcStatus.SetWindowText(text);
}

void ConnectionTest::StartReceiver()
{
    receiver_ = AfxBeginThread(ReceiverThreadProc, &dialog_, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, NULL);
    ASSERT_NE(receiver_, nullptr);
    receiver_->m_bAutoDelete = FALSE;
    dialog_.m_bRunning = TRUE;
    receiver_->ResumeThread();
}

void ConnectionTest::StopReceiver()
{
    // Cleared before the event is set, so a thread woken by the event already finds the flag down.
    dialog_.m_bRunning = FALSE;
    SetEvent(dialog_.m_ovWait.hEvent);
}

std::string ConnectionTest::NextStatusText(const std::function<void()>& while_blocked)
{
    if (!afx::testing::wait_for_queued_sends(1, 10s)) {
        // A fatal assertion needs a void function, so the failure is recorded and an empty text
        // returned.
        ADD_FAILURE() << "the receiver wrote no further status text";
        return {};
    }
    if (while_blocked)
        while_blocked();
    // Only events posted before this call are delivered: the receiver's next write, which it
    // makes once this one returns, stays queued.
    QCoreApplication::sendPostedEvents();
    return Status();
}

bool ConnectionTest::ReceiverEnded() const
{
    // A zero time-out only polls, which lets wait_until call this repeatedly.
    return receiver_ != nullptr && WaitForSingleObject(receiver_->m_hThread, 0) == WAIT_OBJECT_0;
}

void ConnectionTest::FinishReceiver()
{
    ASSERT_NE(receiver_, nullptr);
    ASSERT_TRUE(gui_support::wait_until([&] { return !dialog_.end_messages.empty(); }, 10s))
        << "WM_RECEIVER_ENDED never came";
    {
        test_support::Watchdog watchdog("the receiver thread to return after its end message", 10s);
        ASSERT_EQ(WaitForSingleObject(receiver_->m_hThread, INFINITE), WAIT_OBJECT_0);
    }
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeThread(receiver_->m_hThread, &code));
    EXPECT_EQ(code, 0u);
}

void FakePortTest::OpenFake()
{
    // Index 4 selects 115200 baud.
    dialog_.m_nBaudIndex = 4;
    ASSERT_EQ(dialog_.OpenPort(kPort), 0) << Status();
    // Drops the calls made by the open, so a test counts only its own.
    device_.clear_record();
}

int FakePortTest::Count(Operation operation) const
{
    int count = 0;
    for (Operation made : device_.operations())
        count += made == operation;
    return count;
}

void PtyPortTest::SetUp()
{
    ConnectionTest::SetUp();
    ports_.link(kPort, pty_.slave_path());
}

void PtyPortTest::OpenPty(int baud_index)
{
    dialog_.m_nBaudIndex = baud_index;
    ASSERT_EQ(dialog_.OpenPort(kPort), 0) << Status();
}

void PtyPortTest::SendAndAwait(const Bytes& bytes)
{
    test_support::Watchdog watchdog("the receive event after sending bytes", 10s);
    // The wait is armed before the bytes go out, so their arrival is what completes it.
    dialog_.WaitForCommEvent();
    pty_.send(bytes);
    ASSERT_EQ(dialog_.CheckCommEvent(TRUE), EV_RXCHAR);
    ASSERT_EQ(dialog_.BytesInQueue(), bytes.size()) << "the bytes of one write arrived in parts";
}

}  // namespace connection_test
