// Keyboard and assistive-tool users: the focus never falls into nothing when the focused button
// disables itself, an assistive tool's press is a click, and each port entry says which device
// it is.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>

#include <unistd.h>

#include <string>

#include "afx/testing.h"
#include "dialog_harness.h"

namespace dialog_test {
namespace {

// How a person presses a button.
enum class How { Pointer, Assistive };

// What a screen reader's "press" does: the button's accessible press action.
void AssistivePress(CWnd& button)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(afx::testing::widget_of(button));
    // An ASSERT leaves only this function, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE
    // to stop the test too.
    ASSERT_NE(accessible, nullptr);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    // Checked first, so that a button without a press action fails here and not later as a command
    // that never came.
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
}

// Adds to the dialog fixture a way to wait for reception to start or end, which both the keyboard
// and the press tests use after each command.
class AccessTest : public DialogTest {
protected:
    // Judged by the dialog's receiver pointer, which is NULL while no receiver is running.
    bool Receiving() { return Dlg().m_pReceiver != NULL; }
    // Running with the receiver's first text shown, or idle with its end handled.
    bool WaitForReception(bool running)
    {
        // The pointer alone does not show that a started receiver has reached its first text, so a
        // start needs both. For the idle state the status line is not looked at, as it may keep
        // its last text.
        return gui_support::wait_until(
            [&] { return Receiving() == running && (!running || Status() == "Start worker Thread"); });
    }
};

// Space and Enter keep working on the button that took the focus: a whole cycle with the
// keyboard alone and no Tab in between.
TEST_F(AccessTest, FocusFollowsTheNextButtonThroughStartAndStop)
{
    // The only time the focus is set by hand; every later key goes to whichever button took the
    // focus itself.
    Dlg().m_btnStart.SetFocus();
    const struct {
        int key;
        bool receiving;
        int focused;
    } steps[] = {
        {Qt::Key_Space, true, IDC_STOP},
        {Qt::Key_Space, false, IDC_START},
        {Qt::Key_Return, true, IDC_STOP},
        {Qt::Key_Return, false, IDC_START},
    };
    // Each step relies on the one before: Space on Start moves the focus to Stop, so the next
    // Space stops. The second round repeats this with Enter.
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key == Qt::Key_Space ? "Space" : "Enter") +
                     (step.receiving ? " on Start" : " on Stop"));
        Press(step.key);
        ASSERT_TRUE(WaitForReception(step.receiving)) << "status line: \"" << Status() << "\"";
        EXPECT_EQ(FocusedId(), step.focused);
        // The button for the next key must be enabled as well as focused, or that key would do
        // nothing.
        EXPECT_TRUE(step.receiving ? Enabled(Dlg().m_btnStop) : Enabled(Dlg().m_btnStart));
    }
    // Still -1, so the dialog is open: no Enter was taken as a press on OK.
    EXPECT_EQ(EndCode(), -1);
}

// A press with the focus elsewhere, by the pointer or by an assistive tool, does the same.
struct Pressing {
    const char* name;
    How how;
    // Stop can only be pressed while receiving, so its case starts a reception first.
    bool receivingBefore;
    // Pointers to members, because the table is built before any dialog exists; the test applies
    // them to the live one.
    CButton CTellvaneDlg::*button;
    // A control other than the pressed button, so that the focus found afterwards must come from
    // the press.
    CComboBox CTellvaneDlg::*focusedBefore;
    bool receivingAfter;
    int focusedAfter;  // 0: the dialog has ended
};

class PressTest : public AccessTest, public ::testing::WithParamInterface<Pressing> {};

// Puts the focus on a list, presses the button in the way the case names, then checks either that
// the dialog ended or that reception and focus are as expected.
TEST_P(PressTest, TakesTheFocusThenSendsTheCommand)
{
    const Pressing& pressing = GetParam();
    if (pressing.receivingBefore) {
        ASSERT_NO_FATAL_FAILURE(StartReceiving());
    }
    (Dlg().*pressing.focusedBefore).SetFocus();
    CButton& button = Dlg().*pressing.button;
    if (pressing.how == How::Pointer) {
        Click(button);
    } else {
        ASSERT_NO_FATAL_FAILURE(AssistivePress(button));
    }
    // With the dialog ended there is no reception or focus left to check, so these cases stop at
    // the end code.
    if (pressing.focusedAfter == 0) {
        EXPECT_TRUE(gui_support::wait_until([&] { return EndCode() == IDOK; })) << "end code " << EndCode();
        return;
    }
    ASSERT_TRUE(WaitForReception(pressing.receivingAfter));
    // After Start or Stop the focus is on the opposite button, since the pressed one has disabled
    // itself.
    EXPECT_EQ(FocusedId(), pressing.focusedAfter);
    EXPECT_EQ(EndCode(), -1);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PressTest,
                         ::testing::Values(Pressing{"PointerOnOk", How::Pointer, false, &CTellvaneDlg::m_btnOk,
                                                    &CTellvaneDlg::m_cboPort, false, 0},
                                           Pressing{"AssistiveOnOk", How::Assistive, false, &CTellvaneDlg::m_btnOk,
                                                    &CTellvaneDlg::m_cboPort, false, 0},
                                           Pressing{"PointerOnStart", How::Pointer, false, &CTellvaneDlg::m_btnStart,
                                                    &CTellvaneDlg::m_cboBaud, true, IDC_STOP},
                                           Pressing{"AssistiveOnStart", How::Assistive, false,
                                                    &CTellvaneDlg::m_btnStart, &CTellvaneDlg::m_cboBaud, true,
                                                    IDC_STOP},
                                           Pressing{"AssistiveOnStop", How::Assistive, true, &CTellvaneDlg::m_btnStop,
                                                    &CTellvaneDlg::m_cboPort, false, IDC_START}),
                         [](const auto& item) { return std::string(item.param.name); });

// Read from the Qt item directly, because these descriptions are kept apart from the entry's text.
// A widget that is no combo box gives an empty string, which matches none of the expected
// descriptions.
std::string EntryDescription(CComboBox& list, int index, Qt::ItemDataRole role)
{
    auto* combo = qobject_cast<QComboBox*>(afx::testing::widget_of(list));
    return combo ? combo->itemData(index, role).toString().toStdString() : std::string();
}

TEST_F(AccessTest, ListsSayWhatTheyAreForAndKeepTheirTextAsName)
{
    for (auto [list, description] :
         {std::pair{&CTellvaneDlg::m_cboPort, "Serial port"}, std::pair{&CTellvaneDlg::m_cboBaud, "Baud rate"}}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(afx::testing::widget_of(Dlg().*list));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), description);
        std::string field;
        (Dlg().*list).GetWindowText(field);
        // The name is the text now in the field, so a screen reader hears the choice; the list's
        // purpose goes into the description.
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), field);
    }
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(afx::testing::widget_of(Dlg().m_stcStatus));
    ASSERT_NE(status, nullptr);
    // Changed after the interface was obtained, so the name has to follow the live text and not a
    // copy taken earlier.
    Dlg().m_stcStatus.SetWindowText("InChar = 41");
    EXPECT_EQ(status->text(QAccessible::Name).toStdString(), "InChar = 41");

    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(afx::testing::widget_of(Dlg()));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name).toStdString(), "How To do RS232 Overlapped IO in Corvel");
}

TEST_F(AccessTest, PortEntriesNameTheirDeviceAndAreLookedUpAgainWhenTheListOpens)
{
    const std::string com1 = Line().slave_path() + " (pseudo-terminal)";
    // The escaped bytes are the UTF-8 form of an em dash.
    const std::string com2Before = "/dev/ttyS1 \xE2\x80\x94 not present";
    EXPECT_EQ(EntryDescription(Dlg().m_cboPort, 0, Qt::ToolTipRole), com1);
    EXPECT_EQ(EntryDescription(Dlg().m_cboPort, 0, Qt::AccessibleDescriptionRole), com1);
    // A machine may really have this device, and its entry would then read differently, so the
    // text is checked only where the device is absent.
    if (access("/dev/ttyS1", F_OK) != 0) {
        EXPECT_EQ(EntryDescription(Dlg().m_cboPort, 1, Qt::ToolTipRole), com2Before);
    }

    // An adapter plugged in while the dialog is open shows the next time the list opens.
    test_support::PtyPair adapter;
    // Ports are numbered from 1 and entries from 0: port 2 is the entry at index 1.
    Ports().link(2, adapter.slave_path());
    auto* combo = qobject_cast<QComboBox*>(afx::testing::widget_of(Dlg().m_cboPort));
    ASSERT_NE(combo, nullptr);
    // Opening the list is what triggers the new lookup, so the checks on the adapter's entry have
    // to come after it.
    combo->showPopup();
    const std::string com2 = adapter.slave_path() + " (pseudo-terminal)";
    EXPECT_EQ(EntryDescription(Dlg().m_cboPort, 1, Qt::ToolTipRole), com2);
    EXPECT_EQ(EntryDescription(Dlg().m_cboPort, 1, Qt::AccessibleDescriptionRole), com2);
    combo->hidePopup();

    std::string text;
    // Only the descriptions may change: the entry keeps its plain text, and the selection stays
    // where it was.
    Dlg().m_cboPort.GetLBText(1, text);
    EXPECT_EQ(text, "Com2") << "the entries' texts stay as they are";
    EXPECT_EQ(Dlg().m_cboPort.GetCurSel(), 0) << "opening the list changed the selection";
}

}  // namespace
}  // namespace dialog_test
