// What keyboard and assistive-tool users get from the framework: GotoDlgCtrl, a press that is a
// click, the dialog's role, hints on windows and list entries, and CBN_DROPDOWN before a list
// opens.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "test_dialog.h"

namespace afx_test {
namespace {

// Records what its handlers see at the moment the command arrives.
class AccessDialog : public TestDialog {
public:
    // -1 means that no Start command has come yet, while 0 means that one came with nothing
    // focused. The press test resets it to -1 and waits for it to change.
    int focusAtStart = -1;  // control id focused when the Start command arrived
    int dropdowns = 0;
    bool listShownAtDropdown = false;
    bool endAtDropdown = false;  // the handler ends the dialog

protected:
    void OnStartSeen()
    {
        CWnd* focus = GetFocus();
        focusAtStart = focus ? focus->GetDlgCtrlID() : 0;
    }
    // Runs inside the notification, so the visibility it samples is that of the moment before the
    // list opens. The numbered description it writes to entry 0 lets a test tell that the list
    // shows what this very call put there.
    void OnDropdownPort()
    {
        ++dropdowns;
        auto* combo = qobject_cast<QComboBox*>(afx::testing::widget_of(m_cboPort));
        listShownAtDropdown = combo && combo->view()->isVisible();
        m_cboPort.SetItemDescription(0, ("opened " + std::to_string(dropdowns)).c_str());
        // Ending the dialog from here is the hard case: the code that sent the notification must
        // notice it on return and not open the list.
        if (endAtDropdown)
            EndDialog(IDCANCEL);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(AccessDialog, TestDialog)
ON_BN_CLICKED(kStartId, OnStartSeen)
ON_CBN_DROPDOWN(kPortId, OnDropdownPort)
END_MESSAGE_MAP()

QAccessibleInterface* Accessible(CWnd& window)
{
    // The interface belongs to Qt's accessibility cache, so callers must not delete it. It can be
    // null, hence the assertions before its use.
    return QAccessible::queryAccessibleInterface(afx::testing::widget_of(window));
}

// Opens a fresh dialog for each test with Com1 and Com2 in the port list and Com1 selected. The
// tests rely on exactly these two entries: index 1 takes the hints and index 2 is the first one
// out of range.
class AccessibilityTest : public gui_support::GuiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dialog.Open());
        dialog.m_cboPort.InsertString(0, "Com1");
        dialog.m_cboPort.InsertString(1, "Com2");
        dialog.m_cboPort.SetCurSel(0);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, so the combo box may not exist. An open list is
        // closed before the base class cleans up.
        if (QComboBox* combo = Combo())
            combo->hidePopup();
        GuiTest::TearDown();
    }
    int FocusId()
    {
        CWnd* focus = CWnd::GetFocus();
        return focus ? focus->GetDlgCtrlID() : 0;
    }
    QComboBox* Combo() { return qobject_cast<QComboBox*>(afx::testing::widget_of(dialog.m_cboPort)); }
    // A role that was never set gives an invalid QVariant, which converts to an empty string, so
    // an entry without a hint reads as "".
    std::string EntryData(int index, Qt::ItemDataRole role)
    {
        return Combo()->itemData(index, role).toString().toStdString();
    }

    AccessDialog dialog;
};

TEST_F(AccessibilityTest, GotoDlgCtrlFocusesAsTabWould)
{
    // The default look follows the focus from button to button but falls back to OK when the focus
    // is on something else. The test therefore visits Start, then the port box, then Start and
    // Stop.
    auto* start = qobject_cast<QPushButton*>(afx::testing::widget_of(dialog.m_btnStart));
    auto* ok = qobject_cast<QPushButton*>(afx::testing::widget_of(dialog.m_btnOk));
    dialog.GotoDlgCtrl(&dialog.m_btnStart);
    EXPECT_EQ(FocusId(), kStartId);
    EXPECT_TRUE(start->isDefault()) << "a focused push button looks like the default one";
    EXPECT_FALSE(ok->isDefault());

    dialog.GotoDlgCtrl(&dialog.m_cboPort);
    EXPECT_EQ(FocusId(), kPortId);
    EXPECT_EQ(Combo()->lineEdit()->selectedText().toStdString(), "Com1") << "the field is selected for typing over";
    EXPECT_TRUE(ok->isDefault()) << "away from buttons the template's default regains the look";

    // Away from a control about to be disabled: the focus is never left nowhere.
    dialog.GotoDlgCtrl(&dialog.m_btnStart);
    // Start has the focus at this point. Moving it to Stop first means that disabling Start does
    // not touch the focused control.
    dialog.GotoDlgCtrl(&dialog.m_btnStop);
    dialog.m_btnStart.EnableWindow(FALSE);
    EXPECT_EQ(FocusId(), kStopId);
}

// However the button is pressed, its command finds it focused, as after a pointer click.
TEST_F(AccessibilityTest, APressFocusesTheButtonBeforeItsCommand)
{
    // Each way of pressing is a function, so the same checks run for all of them. The assistive
    // press goes through the accessibility interface and involves no pointer event.
    const struct {
        const char* name;
        std::function<void(QPushButton*)> press;
    } presses[] = {
        {"pointer", [](QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }},
        {"assistive tool",
         [](QPushButton* button) {
             // A failed assertion in here leaves only the lambda. The test goes on and then also
             // fails at the wait for the command.
             QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
             ASSERT_NE(accessible, nullptr);
             ASSERT_NE(accessible->actionInterface(), nullptr);
             accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    auto* start = qobject_cast<QPushButton*>(afx::testing::widget_of(dialog.m_btnStart));
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        // Takes the focus away from Start before each press. Without this the second press would
        // find Start still focused from the first and prove nothing.
        dialog.m_cboBaud.SetFocus();
        dialog.focusAtStart = -1;
        press.press(start);
        // The command may arrive after the press call has returned, so the test waits for the
        // marker to leave -1 instead of reading it at once.
        ASSERT_TRUE(gui_support::wait_until([&] { return dialog.focusAtStart != -1; })) << "no Start command";
        EXPECT_EQ(dialog.focusAtStart, kStartId);
        EXPECT_TRUE(start->isDefault());
    }
}

TEST_F(AccessibilityTest, TheDialogIsADialogNamedByItsCaption)
{
    // The role is checked on the dialog and on a button inside it, so a role given to every window
    // alike would fail one of the two.
    QAccessibleInterface* accessible = Accessible(dialog);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Framework test dialog");
    QAccessibleInterface* button = Accessible(dialog.m_btnOk);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button) << "the controls keep their own roles";
}

TEST_F(AccessibilityTest, WindowHintsSitBesideTheTextNeverInPlaceOfIt)
{
    // The description, tooltip and window text are three different strings, so a value that lands
    // in the wrong place shows up in the comparisons.
    dialog.m_stcStatus.SetAccessibleDescription("Received bytes");
    dialog.m_stcStatus.SetToolTipText("The last byte received");
    dialog.m_stcStatus.SetWindowText("InChar = 41");
    QAccessibleInterface* status = Accessible(dialog.m_stcStatus);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Description).toStdString(), "Received bytes");
    EXPECT_EQ(status->text(QAccessible::Name).toStdString(), "InChar = 41");
    EXPECT_EQ(afx::testing::widget_of(dialog.m_stcStatus)->toolTip().toStdString(), "The last byte received");
    std::string text;
    dialog.m_stcStatus.GetWindowText(text);
    EXPECT_EQ(text, "InChar = 41");

    // NULL clears one hint and an empty string the other, so both ways of removing a hint are
    // covered. The interface fetched earlier must report the change too.
    dialog.m_stcStatus.SetAccessibleDescription(NULL);
    dialog.m_stcStatus.SetToolTipText("");
    EXPECT_EQ(status->text(QAccessible::Description).toStdString(), "");
    EXPECT_EQ(afx::testing::widget_of(dialog.m_stcStatus)->toolTip().toStdString(), "");
}

TEST_F(AccessibilityTest, EntryDescriptionsAreTooltipsAndAccessibleDescriptions)
{
    // Success returns the entry's index, here 1, and a bad index returns CB_ERR.
    EXPECT_EQ(dialog.m_cboPort.SetItemDescription(1, "/dev/pts/9 (pseudo-terminal)"), 1);
    EXPECT_EQ(EntryData(1, Qt::ToolTipRole), "/dev/pts/9 (pseudo-terminal)");
    EXPECT_EQ(EntryData(1, Qt::AccessibleDescriptionRole), "/dev/pts/9 (pseudo-terminal)");
    EXPECT_EQ(EntryData(0, Qt::ToolTipRole), "") << "another entry got the hint";

    // As a screen reader finds it: the list view's entry.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Combo()->view());
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* entry = nullptr;
    // The entry is looked up by its name, since its position among the view's accessible children
    // is not something to count on.
    for (int i = 0; i < list->childCount() && !entry; ++i)
        if (QAccessibleInterface* child = list->child(i); child && child->text(QAccessible::Name) == "Com2")
            entry = child;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(QAccessible::Description).toStdString(), "/dev/pts/9 (pseudo-terminal)");

    // The hint must leave the entry's own text and the current selection alone.
    std::string text;
    dialog.m_cboPort.GetLBText(1, text);
    EXPECT_EQ(text, "Com2");
    EXPECT_EQ(dialog.m_cboPort.GetCurSel(), 0);

    EXPECT_EQ(dialog.m_cboPort.SetItemDescription(1, ""), 1);
    EXPECT_EQ(EntryData(1, Qt::ToolTipRole), "");
    // With two entries the valid indexes are 0 and 1, so 2 and -1 are the nearest values outside
    // the range on each side.
    EXPECT_EQ(dialog.m_cboPort.SetItemDescription(2, "past the end"), CB_ERR);
    EXPECT_EQ(dialog.m_cboPort.SetItemDescription(-1, "before the start"), CB_ERR);
}

// The keyboard, an assistive tool and the arrow button all open the list through showPopup.
TEST_F(AccessibilityTest, DropdownReachesTheDialogBeforeTheListShows)
{
    // Three ways to open the list, each run against the same dialog. The dropdown count therefore
    // keeps growing and is compared with a running total, not with 1.
    const struct {
        const char* name;
        std::function<void()> open;
    } openings[] = {
        {"F4", [&] { gui_support::press_key(dialog, Qt::Key_F4); }},
        {"Alt+Down", [&] { gui_support::press_key(dialog, Qt::Key_Down, Qt::AltModifier); }},
        {"assistive tool",
         [&] {
             QAccessibleInterface* accessible = Accessible(dialog.m_cboPort);
             ASSERT_NE(accessible, nullptr);
             accessible->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
         }},
    };
    int expected = 0;
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.name);
        // The key presses only reach the combo box if it has the focus.
        dialog.m_cboPort.SetFocus();
        opening.open();
        ++expected;
        // Checked without waiting: the handler must have run by the time the opening call returns.
        // Only the list's appearance below is given time.
        EXPECT_EQ(dialog.dropdowns, expected);
        EXPECT_FALSE(dialog.listShownAtDropdown);
        EXPECT_TRUE(gui_support::wait_until([&] { return Combo()->view()->isVisible(); })) << "the list did not open";
        // On the third round, for instance, entry 0 must read "opened 3". An older number would
        // mean that the list was shown with stale entries.
        EXPECT_EQ(EntryData(0, Qt::ToolTipRole), "opened " + std::to_string(expected)) << "the handler's entries show";
        // Closes the list so that the next round starts from a hidden one. Otherwise
        // listShownAtDropdown would be true for the wrong reason.
        Combo()->hidePopup();
    }
    // The base dialog's call record must stay empty after all the rounds.
    EXPECT_EQ(dialog.calls, std::vector<std::string>{}) << "the notification reached another handler";
}

TEST_F(AccessibilityTest, DropdownHandlerThatEndsTheDialogOpensNoList)
{
    dialog.endAtDropdown = true;
    // Calls showPopup directly, since it is the common path of all the ways to open the list. The
    // handler must still run once, but the list must stay hidden.
    Combo()->showPopup();
    EXPECT_EQ(dialog.dropdowns, 1);
    EXPECT_EQ(afx::testing::modeless_end_code(dialog), IDCANCEL);
    EXPECT_FALSE(Combo()->view()->isVisible());
}

}  // namespace
}  // namespace afx_test
