// Ending the dialog while a reception runs, the OK command with nothing focused, a receiver
// thread that cannot be created, and lists left without a selection.
#include <QEvent>
#include <QMessageBox>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "afx/testing.h"
#include "dialog_harness.h"
#include "test_support/line_flood.h"

namespace dialog_test {
namespace {

using namespace std::chrono_literals;

// Flooded: receiving from a sender that never pauses.
enum class Phase { Receiving, Stopping, Flooded };

struct CloseRequest {
    const char* name;
    std::function<void(CTellvaneDlg&)> request;
};

const CloseRequest kCloseRequests[] = {
    {"EscapeKey", [](CTellvaneDlg& dialog) { gui_support::press_key(dialog, Qt::Key_Escape); }},
    {"WindowManagerClose", [](CTellvaneDlg& dialog) { afx::testing::widget_of(dialog)->close(); }},
    // What SIGINT and SIGTERM turn into.
    {"CloseMessage", [](CTellvaneDlg& dialog) { dialog.SendMessage(WM_CLOSE); }},
};

// What the dialog held at the moment it ended (a modeless dialog hides when it ends).
class EndSnapshot final : public QObject {
public:
    explicit EndSnapshot(CTellvaneDlg& dialog) : dialog_(dialog)
    {
        afx::testing::widget_of(dialog)->installEventFilter(this);
    }
    bool taken = false;
    bool receiver_gone = false;
    bool port_closed = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !taken) {
            taken = true;
            receiver_gone = dialog_.m_pReceiver == NULL;
            port_closed = dialog_.m_hPort == NULL;
        }
        return false;
    }

private:
    CTellvaneDlg& dialog_;
};

class CloseWhileBusyTest : public DialogTest, public ::testing::WithParamInterface<std::tuple<CloseRequest, Phase>> {};

// The dialog ends only after the receiver's end has been handled: the port closed, the thread
// object deleted, and every text the receiver sent on its way out shown.
TEST_P(CloseWhileBusyTest, StopsTheReceptionFirstAndThenEnds)
{
    const auto& [close, phase] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    std::string lastText = "Start worker Thread";
    if (phase == Phase::Stopping) {
        // Held in stopping: the receiver waits in its status text for this thread, which
        // handles nothing until the close has been requested.
        Line().send(std::vector<std::uint8_t>{0x01});
        ASSERT_TRUE(afx::testing::wait_for_queued_sends(1, 5s)) << "the receiver sent no status text";
        Click(Dlg().m_btnStop);
        ASSERT_NE(Dlg().m_pReceiver, nullptr);
        EXPECT_EQ(Status(), "Start worker Thread") << "the receiver's text was handled too early";
        ExpectBusyButtons();
        lastText = "InChar = 1";
    }

    std::optional<test_support::LineFlood> flood;
    if (phase == Phase::Flooded) {
        flood.emplace(Line().master_fd());
        ASSERT_TRUE(gui_support::wait_until([&] { return FloodIsShown(*flood); })) << "the flood was not shown";
    }

    EndSnapshot atEnd(Dlg());
    close.request(Dlg());

    ASSERT_TRUE(gui_support::wait_until([&] { return EndCode() != -1; })) << "the dialog did not end";
    EXPECT_EQ(EndCode(), IDCANCEL);
    ASSERT_TRUE(atEnd.taken);
    EXPECT_TRUE(atEnd.receiver_gone) << "the dialog ended while its receiver was alive";
    EXPECT_TRUE(atEnd.port_closed) << "the dialog ended with the port open";
    if (phase != Phase::Flooded) {
        EXPECT_EQ(Status(), lastText);
    }
    EXPECT_TRUE(PortIsFree("COM1")) << "the port is not free for the next program";
}

INSTANTIATE_TEST_SUITE_P(Closing, CloseWhileBusyTest,
                         ::testing::Combine(::testing::ValuesIn(kCloseRequests),
                                            ::testing::Values(Phase::Receiving, Phase::Stopping, Phase::Flooded)),
                         [](const auto& item) {
                             const Phase phase = std::get<1>(item.param);
                             return std::string(std::get<0>(item.param).name) +
                                    (phase == Phase::Receiving  ? "WhileReceiving"
                                     : phase == Phase::Stopping ? "WhileStopping"
                                                                : "WhileFlooded");
                         });

using ClosingTest = DialogTest;

TEST_F(ClosingTest, EscapeWhileIdleEndsAtOnce)
{
    Press(Qt::Key_Escape);
    EXPECT_EQ(EndCode(), IDCANCEL);
}

// The dialog's own buttons never leave the focus nowhere (see access_test.cpp), but disabling a
// focused control through the framework still does; Enter then is the OK command with no
// focused window.
struct FocusLoss {
    const char* name;
    bool receiving;       // the reception runs when the focus is lost
    int focusAfterEnter;  // the first enabled tab stop in that state
};

class OkWithoutFocusTest : public DialogTest, public ::testing::WithParamInterface<FocusLoss> {};

TEST_P(OkWithoutFocusTest, FocusesTheFirstEnabledTabStopAndKeepsTheDialog)
{
    const FocusLoss& loss = GetParam();
    if (loss.receiving) {
        ASSERT_NO_FATAL_FAILURE(StartReceiving());
    }
    Dlg().m_cboBaud.SetFocus();
    ASSERT_EQ(FocusedId(), IDC_BAUD);
    Dlg().m_cboBaud.EnableWindow(FALSE);
    ASSERT_EQ(CWnd::GetFocus(), nullptr) << "the disabled list kept the focus";

    Press(Qt::Key_Return);

    EXPECT_EQ(FocusedId(), loss.focusAfterEnter);
    EXPECT_EQ(EndCode(), -1);
    EXPECT_EQ(Dlg().m_pReceiver != NULL, loss.receiving) << "the reception changed";
    Dlg().m_cboBaud.EnableWindow(TRUE);
    if (loss.receiving)
        StopReceiving();
}

INSTANTIATE_TEST_SUITE_P(Keyboard, OkWithoutFocusTest,
                         ::testing::Values(FocusLoss{"WhileIdle", false, IDOK},
                                           FocusLoss{"WhileReceiving", true, IDC_STOP}),
                         [](const auto& item) { return std::string(item.param.name); });

TEST_F(ClosingTest, FailedThreadCreationClosesThePortAndTellsTheOperator)
{
    afx::testing::fail_next_thread_creation();
    gui_support::MessageBoxCatcher catcher(
        [&] { EXPECT_TRUE(PortIsFree("COM1")) << "the port was still open while the operator was told"; });
    Click(Dlg().m_btnStart);
    ASSERT_TRUE(catcher.wait()) << "no message box";
    EXPECT_EQ(catcher.info().title.toStdString(), "ERROR");
    EXPECT_FALSE(catcher.info().text.isEmpty());
    EXPECT_EQ(catcher.info().owner, afx::testing::widget_of(Dlg()));

    ExpectIdleButtons();
    EXPECT_EQ(Dlg().m_pReceiver, nullptr);
    EXPECT_EQ(Dlg().m_hPort, nullptr);
    EXPECT_TRUE(PortIsFree("COM1"));
    EXPECT_EQ(EndCode(), -1);

    // The seam fails one creation only: the next Start receives.
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    Line().send(std::vector<std::uint8_t>{0x42});
    EXPECT_TRUE(WaitForStatus("InChar = 42"));
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
}

// A list whose field was typed over has no selection when Start reads it.
struct MissingSelection {
    const char* name;
    CComboBox CTellvaneDlg::*list;
    const char* typed;
    const char* message;
    const char* cause;  // the line under the message
};

class MissingSelectionTest : public DialogTest, public ::testing::WithParamInterface<MissingSelection> {};

TEST_P(MissingSelectionTest, StartIsRefusedAsAnUnopenablePort)
{
    const MissingSelection& missing = GetParam();
    CComboBox& list = Dlg().*missing.list;
    ASSERT_NO_FATAL_FAILURE(TypeInto(list, QString::fromUtf8(missing.typed)));

    gui_support::MessageBoxCatcher catcher;
    Click(Dlg().m_btnStart);
    ASSERT_TRUE(catcher.wait()) << "no message box";
    EXPECT_EQ(catcher.info().title.toStdString(), "ERROR");
    EXPECT_EQ(catcher.info().text.toStdString(), missing.message);
    EXPECT_EQ(catcher.info().informative_text.toStdString(), missing.cause);
    EXPECT_EQ(Status(), "Error Opening Com Port");
    ExpectIdleButtons();
    EXPECT_EQ(Dlg().m_pReceiver, nullptr);
    EXPECT_TRUE(PortIsFree("COM1"));

    // Picking an entry again restores a selection, and Start works.
    ASSERT_NO_FATAL_FAILURE(Pick(list, 0));
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
}

INSTANTIATE_TEST_SUITE_P(Lists, MissingSelectionTest,
                         ::testing::Values(MissingSelection{"BaudRate", &CTellvaneDlg::m_cboBaud, "250000",
                                                            "Could not open Com Port 1", "no baud rate is selected"},
                                           MissingSelection{"Port", &CTellvaneDlg::m_cboPort, "Com9",
                                                            "Could not open Com Port 0", "no port is selected"}),
                         [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace dialog_test
