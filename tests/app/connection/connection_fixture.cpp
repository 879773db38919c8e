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
        endMessages.push_back({wParam, lParam});
        return 0;
    }
    return CTellvaneDlg::WindowProc(message, wParam, lParam);
}

void ConnectionTest::SetUp()
{
    ASSERT_TRUE(dlg.Create(IDD_TELLVANE_DIALOG)) << "the dialog could not be created from its template";
}

void ConnectionTest::TearDown()
{
    if (receiver != nullptr) {
        if (!ReceiverEnded()) {
            StopReceiver();
            EXPECT_TRUE(gui_support::wait_until([&] { return ReceiverEnded(); }, 10s))
                << "the receiver did not end after Stop";
        }
        if (ReceiverEnded()) {
            delete receiver;
        }
        receiver = nullptr;
    }
    dlg.ClosePort();
    dlg.DestroyWindow();
    gui_support::GuiTest::TearDown();
}

std::string ConnectionTest::Status() const
{
    std::string text;
    dlg.m_stcStatus.GetWindowText(text);
    return text;
}

void ConnectionTest::SetStatus(const char* text)
{
    dlg.m_stcStatus.SetWindowText(text);
}

void ConnectionTest::StartReceiver()
{
    receiver = AfxBeginThread(ReceiverThreadProc, &dlg, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, NULL);
    ASSERT_NE(receiver, nullptr);
    receiver->m_bAutoDelete = FALSE;
    dlg.m_bRunning = TRUE;
    receiver->ResumeThread();
}

void ConnectionTest::StopReceiver()
{
    dlg.m_bRunning = FALSE;
    SetEvent(dlg.m_ovWait.hEvent);
}

std::string ConnectionTest::NextStatusText(const std::function<void()>& whileBlocked)
{
    if (!afx::testing::wait_for_queued_sends(1, 10s)) {
        ADD_FAILURE() << "the receiver wrote no further status text";
        return {};
    }
    if (whileBlocked)
        whileBlocked();
    // Only events posted before this call are delivered: the receiver's next write, which it
    // makes once this one returns, stays queued.
    QCoreApplication::sendPostedEvents();
    return Status();
}

bool ConnectionTest::ReceiverEnded() const
{
    return receiver != nullptr && WaitForSingleObject(receiver->m_hThread, 0) == WAIT_OBJECT_0;
}

void ConnectionTest::FinishReceiver()
{
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(gui_support::wait_until([&] { return !dlg.endMessages.empty(); }, 10s))
        << "WM_RECEIVER_ENDED never came";
    {
        test_support::Watchdog watchdog("the receiver thread to return after its end message", 10s);
        ASSERT_EQ(WaitForSingleObject(receiver->m_hThread, INFINITE), WAIT_OBJECT_0);
    }
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeThread(receiver->m_hThread, &code));
    EXPECT_EQ(code, 0u);
}

void FakePortTest::OpenFake()
{
    dlg.m_nBaudIndex = 4;
    ASSERT_EQ(dlg.OpenPort(kPort), 0) << Status();
    device.clear_record();
}

int FakePortTest::Count(Operation operation) const
{
    int count = 0;
    for (Operation made : device.operations())
        count += made == operation;
    return count;
}

void PtyPortTest::SetUp()
{
    ConnectionTest::SetUp();
    ports.link(kPort, pty.slave_path());
}

void PtyPortTest::OpenPty(int baudIndex)
{
    dlg.m_nBaudIndex = baudIndex;
    ASSERT_EQ(dlg.OpenPort(kPort), 0) << Status();
}

void PtyPortTest::SendAndAwait(const Bytes& bytes)
{
    test_support::Watchdog watchdog("the receive event after sending bytes", 10s);
    dlg.WaitForCommEvent();
    pty.send(bytes);
    ASSERT_EQ(dlg.CheckCommEvent(TRUE), EV_RXCHAR);
    ASSERT_EQ(dlg.BytesInQueue(), bytes.size()) << "the bytes of one write arrived in parts";
}

}  // namespace connection_test
