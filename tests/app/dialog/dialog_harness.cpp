/*
 * Plays the operator for the dialog tests and reads back what the dialog shows. SetUp links port 1
 * to a pseudo-terminal and creates the dialog modeless, so the test itself keeps control; the
 * helpers then click, press keys and check the status line, focus and buttons. The receiver needs
 * this thread to handle its messages, so waiting is done with wait_until, and m_pReceiver turning
 * NULL marks the end of a reception. TearDown relies on that before it destroys the dialog.
 */
#include "dialog_harness.h"

#include "Tellvane.h"

#include <QComboBox>
#include <QTest>

#include <cstdlib>

#include "afx/testing.h"

namespace dialog_test {

CTellvaneDlg* MainDialog()
{
    // Gives null both when there is no main window and when it is of another class, so callers
    // have to check.
    return dynamic_cast<CTellvaneDlg*>(theApp.m_pMainWnd);
}

std::string StatusOf(CTellvaneDlg& dialog)
{
    std::string text;
    dialog.m_stcStatus.GetWindowText(text);
    return text;
}

void DialogTest::SetUp()
{
    ports_.link(1, line_.slave_path());
    dialog_ = std::make_unique<CTellvaneDlg>();
    ASSERT_TRUE(dialog_->Create()) << "the main dialog could not be created from its template";
    ASSERT_TRUE(gui_support::show_and_activate(afx::testing::widget_of(*dialog_)));
}

void DialogTest::TearDown()
{
    // A test that failed mid-reception must not leave a receiver using a destroyed dialog.
    if (dialog_ && dialog_->m_pReceiver != NULL) {
        // The flag is cleared before the event wakes the receiver, which would otherwise find it
        // still set.
        dialog_->m_bRunning = FALSE;
        SetEvent(dialog_->m_ovWait.hEvent);
        EXPECT_TRUE(gui_support::wait_until([this] { return dialog_->m_pReceiver == NULL; }))
            << "the receiver did not end after Stop";
    }
    if (dialog_ && dialog_->GetSafeHwnd())
        dialog_->DestroyWindow();
    dialog_.reset();
    GuiTest::TearDown();
}

std::string DialogTest::Status()
{
    std::string text;
    dialog_->m_stcStatus.GetWindowText(text);
    return text;
}

int DialogTest::FocusedId()
{
    CWnd* focus = CWnd::GetFocus();
    // 0 stands for no focused window, as after a focused control was disabled.
    return focus ? focus->GetDlgCtrlID() : 0;
}

int DialogTest::EndCode()
{
    return afx::testing::modeless_end_code(*dialog_);
}

void DialogTest::Click(CWnd& button)
{
    QWidget* widget = afx::testing::widget_of(button);
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton);
}

void DialogTest::Press(int key)
{
    gui_support::press_key(*dialog_, key);
}

void DialogTest::Pick(CComboBox& list, int index)
{
    auto* combo = qobject_cast<QComboBox*>(afx::testing::widget_of(list));
    ASSERT_NE(combo, nullptr);
    list.SetFocus();
    // With the current entry already at `index`, the loop below would press nothing. With three
    // entries, index 0 goes Down then Up, and index 2 goes Up then Down.
    if (list.GetCurSel() == CB_ERR && combo->currentIndex() == index) {
        // The field was typed over: step off the entry and back, as a person would.
        const bool down = index + 1 < combo->count();
        Press(down ? Qt::Key_Down : Qt::Key_Up);
        Press(down ? Qt::Key_Up : Qt::Key_Down);
    }
    // Read after the detour above. The sign gives the direction: from entry 3 to entry 1 it is -2,
    // two presses of Up.
    const int steps = index - combo->currentIndex();
    for (int i = 0; i < std::abs(steps); ++i)
        Press(steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(list.GetCurSel(), index) << "the arrow keys did not pick entry " << index;
}

void DialogTest::TypeInto(CComboBox& list, const QString& text)
{
    list.SetFocus();
    // Selects the whole field, so that the typed text replaces it instead of being added.
    gui_support::press_key(*dialog_, Qt::Key_A, Qt::ControlModifier);
    gui_support::type_text(*dialog_, text);
    ASSERT_EQ(list.GetCurSel(), CB_ERR) << "typing should leave the list without a selection";
}

bool DialogTest::WaitForStatus(const std::string& text)
{
    return gui_support::wait_until([&] { return Status() == text; });
}

bool DialogTest::FloodIsShown(const test_support::LineFlood& flood)
{
    return Status().rfind("InChar = ", 0) == 0 && flood.bytes_sent() >= kFloodBeforeEnd;
}

void DialogTest::StartReceiving()
{
    Click(dialog_->m_btnStart);
    ASSERT_TRUE(WaitForStatus("Start worker Thread")) << "status line: \"" << Status() << "\"";
    ASSERT_NE(dialog_->m_pReceiver, nullptr);
}

void DialogTest::StopReceiving()
{
    Click(dialog_->m_btnStop);
    ASSERT_TRUE(gui_support::wait_until([this] { return dialog_->m_pReceiver == NULL; }))
        << "the receiver's end was not handled after Stop";
}

void DialogTest::ExpectIdleButtons()
{
    EXPECT_TRUE(Enabled(dialog_->m_btnStart));
    EXPECT_TRUE(Enabled(dialog_->m_btnOk));
    EXPECT_FALSE(Enabled(dialog_->m_btnStop));
    EXPECT_TRUE(Enabled(dialog_->m_cboPort));
    EXPECT_TRUE(Enabled(dialog_->m_cboBaud));
}

void DialogTest::ExpectBusyButtons()
{
    EXPECT_FALSE(Enabled(dialog_->m_btnStart));
    EXPECT_FALSE(Enabled(dialog_->m_btnOk));
    EXPECT_TRUE(Enabled(dialog_->m_btnStop));
    EXPECT_TRUE(Enabled(dialog_->m_cboPort));
    EXPECT_TRUE(Enabled(dialog_->m_cboBaud));
}

bool PortIsFree(const char* port_name)
{
    // Share mode 0 asks for sole use, so the open fails while another handle holds the port. It
    // also fails for a missing device.
    HANDLE port =
        CreateFileA(port_name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (port == INVALID_HANDLE_VALUE)
        return false;
    // Without this the probe itself would keep the port busy.
    CloseHandle(port);
    return true;
}

}  // namespace dialog_test
