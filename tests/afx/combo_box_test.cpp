// The editable combo box: positions under CBS_SORT, selection and field, typing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "test_dialog.h"

namespace afx_test {
namespace {

// Opens the dialog anew for each test, so both combo boxes start empty. Entries and Field read
// through the framework's calls, while Widget gives the Qt control behind a box, so a test can
// check that the two agree.
class ComboBoxTest : public gui_support::GuiTest {
protected:
    void SetUp() override { ASSERT_TRUE(dialog.Open()); }

    std::vector<std::string> Entries(CComboBox& box)
    {
        std::vector<std::string> entries;
        for (int i = 0; i < box.GetCount(); ++i) {
            std::string text;
            box.GetLBText(i, text);
            entries.push_back(text);
        }
        return entries;
    }
    std::string Field(CComboBox& box)
    {
        std::string text;
        box.GetWindowText(text);
        return text;
    }
    QComboBox* Widget(CComboBox& box) { return qobject_cast<QComboBox*>(afx::testing::widget_of(box)); }

    TestDialog dialog;
};

TEST_F(ComboBoxTest, InsertStringKeepsPositionsEvenUnderSort)
{
    CComboBox& baud = dialog.m_cboBaud;  // CBS_SORT
    const char* rates[] = {"Baud Rate = 9600", "Baud Rate = 19200", "Baud Rate = 38400", "Baud Rate = 57600",
                           "Baud Rate = 115200"};
    // Sorted as text, "Baud Rate = 115200" would come first. InsertString must keep it at index 4,
    // since callers use the index to identify an entry.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(baud.InsertString(i, rates[i]), i);
    EXPECT_EQ(Entries(baud), std::vector<std::string>(std::begin(rates), std::end(rates)));
    // -1 appends, so the new entry gets index 5. The two rejected calls below add nothing, which
    // leaves 5 + 2 = 7 entries.
    EXPECT_EQ(baud.InsertString(-1, "last"), 5);
    EXPECT_EQ(baud.InsertString(0, "first"), 0);
    EXPECT_EQ(baud.InsertString(99, "beyond"), CB_ERR);
    EXPECT_EQ(baud.InsertString(-2, "negative"), CB_ERR);
    EXPECT_EQ(baud.GetCount(), 7);
}

TEST_F(ComboBoxTest, AddStringSortsUnderSort)
{
    CComboBox& port = dialog.m_cboPort;
    // The lower-case "com1" shows that sorting ignores case: in plain byte order it would come
    // after "Com3".
    for (const char* text : {"Com3", "com1", "Com2"})
        port.AddString(text);
    EXPECT_EQ(Entries(port), (std::vector<std::string>{"com1", "Com2", "Com3"}));
}

TEST_F(ComboBoxTest, InsertingIntoAnEmptyListSelectsNothing)
{
    // A QComboBox by itself makes the first item added to an empty list current, so the framework
    // has to undo or prevent that.
    CComboBox& port = dialog.m_cboPort;
    port.InsertString(0, "Com1");
    EXPECT_EQ(port.GetCurSel(), CB_ERR);
    EXPECT_EQ(Field(port), "");
    EXPECT_EQ(Widget(port)->currentText(), "");
}

TEST_F(ComboBoxTest, SetCurSelSelectsAndCopiesTheText)
{
    CComboBox& port = dialog.m_cboPort;
    for (int i = 0; i < 6; ++i)
        port.InsertString(i, ("Com" + std::to_string(i + 1)).c_str());
    // Both failing indexes, -1 and 6, come right after a successful selection, so the cleared
    // selection and field are a visible change and not a leftover.
    struct Case {
        int index;
        int result;
        int selected;
        const char* field;
    } cases[] = {
        {0, 0, 0, "Com1"}, {3, 3, 3, "Com4"},       {-1, CB_ERR, CB_ERR, ""},
        {5, 5, 5, "Com6"}, {6, CB_ERR, CB_ERR, ""},  // past the end clears, as documented
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(port.SetCurSel(c.index), c.result);
        EXPECT_EQ(port.GetCurSel(), c.selected);
        EXPECT_EQ(Field(port), c.field);
        EXPECT_EQ(Widget(port)->lineEdit()->text().toStdString(), c.field);
    }
}

TEST_F(ComboBoxTest, InsertBeforeTheSelectionKeepsTheSelectedEntry)
{
    CComboBox& port = dialog.m_cboPort;
    port.InsertString(-1, "Com1");
    port.InsertString(-1, "Com2");
    // Com2 is selected at index 1. Inserting Com0 in front moves it to 2, and deleting Com0 moves
    // it back to 1. Deleting Com2 itself then leaves no selection.
    port.SetCurSel(1);
    port.InsertString(0, "Com0");
    EXPECT_EQ(port.GetCurSel(), 2);
    EXPECT_EQ(Field(port), "Com2");
    port.DeleteString(0);
    EXPECT_EQ(port.GetCurSel(), 1);
    port.DeleteString(1);
    EXPECT_EQ(port.GetCurSel(), CB_ERR);
}

TEST_F(ComboBoxTest, TypingClearsTheSelectionUntilAnEntryIsPicked)
{
    CComboBox& port = dialog.m_cboPort;
    for (int i = 0; i < 3; ++i)
        port.InsertString(i, ("Com" + std::to_string(i + 1)).c_str());
    port.SetCurSel(0);
    port.SetFocus();
    // The typed character changes only the field. The text no longer stands for a list entry, so
    // the selection is gone, and the list keeps its three entries.
    gui_support::type_text(dialog, "7");
    EXPECT_EQ(port.GetCurSel(), CB_ERR);
    EXPECT_EQ(port.GetCount(), 3);
    // Picking an entry (here with the arrow key, as from the list) selects again.
    gui_support::press_key(dialog, Qt::Key_Down);
    EXPECT_NE(port.GetCurSel(), CB_ERR);
    // Which entry the arrow key picks is left open. What counts is that the field and the selected
    // entry agree.
    EXPECT_EQ(Field(port), Entries(port)[static_cast<std::size_t>(port.GetCurSel())]);
}

TEST_F(ComboBoxTest, ResetContentEmptiesListSelectionAndField)
{
    CComboBox& baud = dialog.m_cboBaud;
    baud.InsertString(0, "a");
    // Selects an entry first, so that there is a selection and a field text for ResetContent to
    // clear.
    baud.SetCurSel(0);
    baud.ResetContent();
    EXPECT_EQ(baud.GetCount(), 0);
    EXPECT_EQ(baud.GetCurSel(), CB_ERR);
    EXPECT_EQ(Field(baud), "");
}

}  // namespace
}  // namespace afx_test
