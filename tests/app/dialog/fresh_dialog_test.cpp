// The dialog as it opens, and the keyboard: where Enter and Esc take it.
#include <QTimer>

#include <string>
#include <vector>

#include "afx/testing.h"
#include "dialog_harness.h"

namespace dialog_test {
namespace {

std::vector<std::string> Entries(CComboBox& list)
{
    std::vector<std::string> entries;
    for (int i = 0; i < list.GetCount(); ++i) {
        std::string text;
        list.GetLBText(i, text);
        entries.push_back(text);
    }
    return entries;
}

std::string Field(CComboBox& list)
{
    std::string text;
    list.GetWindowText(text);
    return text;
}

using FreshDialogTest = DialogTest;

TEST_F(FreshDialogTest, OpensIdleWithBothListsInTableOrderAndFocusOnOk)
{
    EXPECT_EQ(Entries(Dlg().m_cboPort), (std::vector<std::string>{"Com1", "Com2", "Com3", "Com4", "Com5", "Com6"}));
    // 115200 stays last although its text sorts before 19200: a position is a table index.
    EXPECT_EQ(Entries(Dlg().m_cboBaud),
              (std::vector<std::string>{"Baud Rate = 9600", "Baud Rate = 19200", "Baud Rate = 38400",
                                        "Baud Rate = 57600", "Baud Rate = 115200"}));
    EXPECT_EQ(Dlg().m_cboPort.GetCurSel(), 0);
    EXPECT_EQ(Field(Dlg().m_cboPort), "Com1");
    EXPECT_EQ(Dlg().m_cboBaud.GetCurSel(), 0);
    EXPECT_EQ(Field(Dlg().m_cboBaud), "Baud Rate = 9600");
    EXPECT_EQ(Status(), "");
    ExpectIdleButtons();
    EXPECT_EQ(FocusedId(), IDOK);
    EXPECT_EQ(Dlg().m_pReceiver, nullptr);
    EXPECT_EQ(Dlg().m_hPort, nullptr);
    EXPECT_EQ(EndCode(), -1);
}

TEST_F(FreshDialogTest, CarriesTheApplicationIconBigAndSmall)
{
    ASSERT_NE(Dlg().GetIcon(TRUE), nullptr);
    EXPECT_EQ(Dlg().GetIcon(TRUE), Dlg().GetIcon(FALSE));
    EXPECT_EQ(Dlg().GetIcon(TRUE), AfxGetApp()->LoadIcon(IDR_MAINFRAME));
}

// Enter with the focus in a list is the OK command, which steps to the next tab stop instead of
// ending the dialog; while receiving, the disabled OK and Start are skipped.
struct EnterStep {
    const char* name;
    bool receiving;
    int from;
    int to;
};

class EnterStepTest : public DialogTest, public ::testing::WithParamInterface<EnterStep> {};

TEST_P(EnterStepTest, MovesToTheNextTabStopWithoutEndingTheDialog)
{
    const EnterStep& step = GetParam();
    if (step.receiving) {
        ASSERT_NO_FATAL_FAILURE(StartReceiving());
    }
    CWnd* from = Dlg().GetDlgItem(step.from);
    ASSERT_NE(from, nullptr);
    from->SetFocus();
    ASSERT_EQ(FocusedId(), step.from);

    Press(Qt::Key_Return);

    EXPECT_EQ(FocusedId(), step.to);
    EXPECT_EQ(EndCode(), -1) << "Enter outside the OK button ended the dialog";
    EXPECT_TRUE(afx::testing::widget_of(Dlg())->isVisible());
    if (step.receiving)
        StopReceiving();
}

INSTANTIATE_TEST_SUITE_P(Keyboard, EnterStepTest,
                         ::testing::Values(EnterStep{"IdlePortListWrapsToOk", false, IDC_PORT, IDOK},
                                           EnterStep{"IdleBaudListToPortList", false, IDC_BAUD, IDC_PORT},
                                           EnterStep{"ReceivingPortListSkipsOkAndStart", true, IDC_PORT, IDC_STOP},
                                           EnterStep{"ReceivingBaudListToPortList", true, IDC_BAUD, IDC_PORT}),
                         [](const auto& item) { return std::string(item.param.name); });

// Enter walked all the way round while idle: every list step moves on, and only the OK button
// ends the dialog.
TEST_F(FreshDialogTest, EnterFromTheBaudListReachesOkAndOnlyThenEnds)
{
    Dlg().m_cboBaud.SetFocus();
    Press(Qt::Key_Return);
    EXPECT_EQ(FocusedId(), IDC_PORT);
    Press(Qt::Key_Return);
    EXPECT_EQ(FocusedId(), IDOK);
    EXPECT_EQ(EndCode(), -1);
    Press(Qt::Key_Return);
    EXPECT_EQ(EndCode(), IDOK);
}

// The real modal run: the first key decides how DoModal returns.
struct ModalEnd {
    const char* name;
    int key;
    INT_PTR result;
};

class ModalEndTest : public gui_support::GuiTest, public ::testing::WithParamInterface<ModalEnd> {};

TEST_P(ModalEndTest, FirstKeyEndsTheFreshDialog)
{
    CTellvaneDlg dialog;
    int focusedWhenShown = 0;
    QTimer::singleShot(0, [&] {
        if (!gui_support::show_and_activate(afx::testing::widget_of(dialog))) {
            ADD_FAILURE() << "the modal dialog did not become active";
            dialog.EndDialog(-2);
            return;
        }
        CWnd* focus = CWnd::GetFocus();
        focusedWhenShown = focus ? focus->GetDlgCtrlID() : 0;
        gui_support::press_key(dialog, GetParam().key);
    });
    EXPECT_EQ(dialog.DoModal(), GetParam().result);
    EXPECT_EQ(focusedWhenShown, IDOK);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr) << "DoModal returned with the window still there";
}

INSTANTIATE_TEST_SUITE_P(Keyboard, ModalEndTest,
                         ::testing::Values(ModalEnd{"EnterOnOk", Qt::Key_Return, IDOK},
                                           ModalEnd{"Escape", Qt::Key_Escape, IDCANCEL}),
                         [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace dialog_test
