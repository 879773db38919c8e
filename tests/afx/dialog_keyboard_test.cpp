// The dialog manager's keyboard: Enter, Esc, Tab, Shift+Tab, F1 and the window manager's close,
// with Windows' rules on disabled and hidden controls and on the focus.
#include <gtest/gtest.h>

#include <QPushButton>

#include "test_dialog.h"

namespace afx_test {
namespace {

// Counts the ID_HELP commands that its message map routes to OnAppHelp. The fixture below holds
// one, so that a key pressed in the dialog can be followed to the application object.
class HelpApp : public CWinApp {
public:
    HelpApp() : CWinApp("afxtest") {}
    int helpCount = 0;

protected:
    void OnAppHelp() { ++helpCount; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(HelpApp, CWinApp)
ON_COMMAND(ID_HELP, OnAppHelp)
END_MESSAGE_MAP()

class DialogKeyboardTest : public gui_support::GuiTest {
protected:
    void SetUp() override { ASSERT_TRUE(dialog.Open()); }

    // Gives 0 when no window has the focus, so a comparison with a real control id fails instead
    // of dereferencing null.
    int FocusId()
    {
        CWnd* focus = CWnd::GetFocus();
        return focus ? focus->GetDlgCtrlID() : 0;
    }
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        gui_support::press_key(dialog, key, modifiers);
    }

    // Declared before the dialog: members are built in order and destroyed in reverse, so the
    // application object exists for the dialog's whole life.
    HelpApp app;
    TestDialog dialog;
};

TEST_F(DialogKeyboardTest, InitialFocusIsTheFirstTabStop)
{
    EXPECT_EQ(FocusId(), IDOK);
}

TEST_F(DialogKeyboardTest, TabAndShiftTabWalkTheTabStopsInTemplateOrderAndWrap)
{
    // The walk starts at IDOK, where the focus is after opening. Five presses go once round and
    // back to IDOK, and the sixth shows that the round repeats. The static control is never a
    // stop.
    const int forward[] = {kStartId, kStopId, kBaudId, kPortId, IDOK, kStartId};
    for (int expected : forward) {
        Press(Qt::Key_Tab);
        EXPECT_EQ(FocusId(), expected);
    }
    // Continues from kStartId, where the forward walk ended: one step back is IDOK, and the next
    // wraps to the last stop, kPortId.
    const int backward[] = {IDOK, kPortId, kBaudId};
    for (int expected : backward) {
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier set.
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(FocusId(), expected);
    }
}

TEST_F(DialogKeyboardTest, TabSkipsDisabledAndHiddenControls)
{
    dialog.m_btnStart.EnableWindow(FALSE);
    dialog.m_btnStop.ShowWindow(SW_HIDE);
    // From IDOK the next two stops are out, one disabled and one hidden, so a single Tab lands on
    // the third. The way back has to jump over the same two.
    Press(Qt::Key_Tab);
    EXPECT_EQ(FocusId(), kBaudId);
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusId(), IDOK);
}

TEST_F(DialogKeyboardTest, GetNextDlgTabItemFollowsTheSameOrder)
{
    // With these two disabled the eligible stops are Stop, Baud and Port, in that order, and every
    // expected value below follows from that ring.
    dialog.m_btnOk.EnableWindow(FALSE);
    dialog.m_btnStart.EnableWindow(FALSE);
    struct Case {
        CWnd* from;
        BOOL previous;
        CWnd* expected;
    } cases[] = {
        {&dialog.m_cboPort, FALSE, &dialog.m_btnStop},  // skips the disabled OK and Start, wrapping
        {&dialog.m_cboBaud, FALSE, &dialog.m_cboPort},
        {&dialog.m_btnStop, TRUE, &dialog.m_cboPort},
        {&dialog.m_btnOk, FALSE, &dialog.m_btnStop},  // from a control that is itself disabled
        {nullptr, FALSE, &dialog.m_btnStop},          // no control: the first eligible one
        {nullptr, TRUE, &dialog.m_cboPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from ? c.from->GetDlgCtrlID() : 0);
        EXPECT_EQ(dialog.GetNextDlgTabItem(c.from, c.previous), c.expected);
    }
}

TEST_F(DialogKeyboardTest, GetNextDlgTabItemReturnsTheControlItselfWhenNoOtherQualifies)
{
    // Only the port box stays eligible, so the search goes all the way round and ends where it
    // began, not at null.
    for (CWnd* other :
         std::initializer_list<CWnd*>{&dialog.m_btnOk, &dialog.m_btnStart, &dialog.m_btnStop, &dialog.m_cboBaud})
        other->EnableWindow(FALSE);
    EXPECT_EQ(dialog.GetNextDlgTabItem(&dialog.m_cboPort, FALSE), &dialog.m_cboPort);
}

TEST_F(DialogKeyboardTest, EnterOnAPushButtonClicksIt)
{
    dialog.m_btnStart.SetFocus();
    Press(Qt::Key_Return);
    EXPECT_EQ(dialog.calls, std::vector<std::string>{"OnStart"});
    dialog.m_btnOk.SetFocus();
    // The keypad's Enter is a different key in Qt, Key_Enter with the keypad modifier, and must
    // click like the main Return key.
    Press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialog.okCount, 1);
}

TEST_F(DialogKeyboardTest, EnterElsewhereSendsTheDefaultCommandEvenWithOkDisabled)
{
    // A combo box is no push button, so Enter here is not a click on the focused control but
    // becomes the IDOK command.
    dialog.m_cboPort.SetFocus();
    Press(Qt::Key_Return);
    EXPECT_EQ(dialog.okCount, 1);
    dialog.m_btnOk.EnableWindow(FALSE);
    dialog.m_cboBaud.SetFocus();
    gui_support::type_text(dialog, "Baud Rate = 300");
    Press(Qt::Key_Return);
    EXPECT_EQ(dialog.okCount, 2) << "the dialog decides what a disabled OK means";
    // By default an editable QComboBox appends the typed text to its list on Return, so the count
    // must still be 0 after the key.
    EXPECT_EQ(dialog.m_cboBaud.GetCount(), 0) << "Enter in the field adds nothing to the list";
    std::string field;
    dialog.m_cboBaud.GetWindowText(field);
    EXPECT_EQ(field, "Baud Rate = 300");
}

TEST_F(DialogKeyboardTest, SpaceOnAFocusedButtonClicksIt)
{
    dialog.m_btnStop.SetFocus();
    Press(Qt::Key_Space);
    EXPECT_EQ(dialog.calls, std::vector<std::string>{"OnStop"});
}

TEST_F(DialogKeyboardTest, EscapeEndsTheDialogWithCancel)
{
    dialog.m_cboPort.SetFocus();
    Press(Qt::Key_Escape);
    EXPECT_EQ(dialog.cancelCount, 1);
    // The dialog was opened without DoModal, so there is no return value to look at and the end
    // code comes from the test helper.
    EXPECT_EQ(afx::testing::modeless_end_code(dialog), IDCANCEL);
}

TEST_F(DialogKeyboardTest, F1ReachesTheApplicationsHelpCommand)
{
    Press(Qt::Key_F1);
    EXPECT_EQ(app.helpCount, 1);
    Press(Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(app.helpCount, 1) << "only F1 alone is help";
}

TEST_F(DialogKeyboardTest, WindowManagerCloseIsTheCancelCommand)
{
    QWidget* window = afx::testing::widget_of(dialog);
    window->close();
    EXPECT_TRUE(window->isVisible() || dialog.cancelCount == 0) << "the close itself is refused";
    // The cancel command may come through the event queue after close() has returned, so its count
    // is waited for.
    ASSERT_TRUE(gui_support::wait_until([&] { return dialog.cancelCount == 1; }));
    EXPECT_EQ(afx::testing::modeless_end_code(dialog), IDCANCEL);
}

TEST_F(DialogKeyboardTest, CloseWithADisabledCancelButtonDoesNothing)
{
    // This template has a close box, but its IDCANCEL control is disabled.
    TestDialog other(kSysMenuDialog);
    ASSERT_TRUE(other.Open());
    afx::testing::widget_of(other)->close();
    other.SendMessage(WM_TEST_VALUE, 1, 0);  // a later message, to show the queue has moved on
    ASSERT_TRUE(gui_support::wait_until([&] { return !other.values.empty(); }));
    // The predicate is never true, so this runs events for the full 50 ms and gives a late cancel
    // command time to show up.
    gui_support::wait_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(other.cancelCount, 0);
}

TEST_F(DialogKeyboardTest, DisablingTheFocusedControlLeavesNothingFocused)
{
    dialog.m_btnStart.SetFocus();
    ASSERT_EQ(FocusId(), kStartId);
    dialog.m_btnStart.EnableWindow(FALSE);
    EXPECT_EQ(CWnd::GetFocus(), nullptr);
    // Qt must not hand the focus on later either, e.g. when events are processed.
    gui_support::wait_until([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(CWnd::GetFocus(), nullptr);
    // With no focus the search has no starting point and takes the first eligible stop, as
    // GetNextDlgTabItem does for a null control.
    Press(Qt::Key_Tab);
    EXPECT_EQ(FocusId(), IDOK) << "Tab from nowhere goes to the first enabled tab stop";
}

// In Qt an editable combo box contains a line edit of its own, so the push button's case above
// does not cover it.
TEST_F(DialogKeyboardTest, DisablingTheFocusedComboBoxLeavesNothingFocused)
{
    dialog.m_cboBaud.SetFocus();
    ASSERT_EQ(FocusId(), kBaudId);
    dialog.m_cboBaud.EnableWindow(FALSE);
    EXPECT_EQ(CWnd::GetFocus(), nullptr);
    // Going backwards without a starting point begins at the end of the order, which is the port
    // box.
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusId(), kPortId) << "Shift+Tab from nowhere goes to the last enabled tab stop";
}

TEST_F(DialogKeyboardTest, UnboundControlsAnswerThroughTemporaryObjectsThatLastWithTheWindow)
{
    TestDialog other(kSysMenuDialog);  // binds none of its controls
    ASSERT_TRUE(other.Open());
    // No member object is bound to the focused control, so the framework has to supply a CWnd for
    // it.
    CWnd* focus = CWnd::GetFocus();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->GetDlgCtrlID(), IDOK);
    EXPECT_EQ(CWnd::GetFocus(), focus) << "one temporary object per window";
    CWnd* next = other.GetNextDlgTabItem(focus, FALSE);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetDlgCtrlID(), kSecondId) << "the disabled cancel, the hidden button and the static are skipped";
    // The temporary object must act on the real control, so the focus moves and GetFocus then
    // gives the same pointer as the tab search did.
    next->SetFocus();
    EXPECT_EQ(CWnd::GetFocus(), next);
    // MFC itself may discard temporary objects at idle time. Here a pointer taken earlier must
    // still answer after other lookups and a focus change.
    EXPECT_EQ(focus->GetDlgCtrlID(), IDOK) << "the first temporary object is still valid";
}

TEST_F(DialogKeyboardTest, FocusedPushButtonTakesTheDefaultLook)
{
    auto* ok = qobject_cast<QPushButton*>(afx::testing::widget_of(dialog.m_btnOk));
    auto* start = qobject_cast<QPushButton*>(afx::testing::widget_of(dialog.m_btnStart));
    dialog.m_btnStart.SetFocus();
    EXPECT_TRUE(start->isDefault());
    EXPECT_FALSE(ok->isDefault());
    // The look follows what Enter would do: on a push button it clicks that button, elsewhere it
    // sends IDOK.
    dialog.m_cboPort.SetFocus();
    EXPECT_TRUE(ok->isDefault()) << "away from buttons the template's default regains the look";
    EXPECT_FALSE(start->isDefault());
}

}  // namespace
}  // namespace afx_test
