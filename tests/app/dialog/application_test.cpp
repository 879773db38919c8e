// The application object: start-up through InitInstance, the program entry with its signals,
// the help command, the version information, and the minimised dialog's icon.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <cstdint>
#include <string>
#include <vector>

#include "Tellvane.h"
#include "afx/resources.h"
#include "afx/testing.h"
#include "dialog_harness.h"
#include "test_support/line_flood.h"

namespace dialog_test {
namespace {

using namespace std::chrono_literals;

class ApplicationTest : public gui_support::GuiTest {};

TEST_F(ApplicationTest, InitInstanceShowsTheDialogOnceAndEndsWithIt)
{
    // Shared with the lambda by reference. It separates a run in which the dialog really appeared
    // from an InitInstance that returned FALSE without showing anything.
    bool shown = false;
    // A zero timer fires only once an event loop runs. InitInstance supplies that loop while its
    // dialog is up, so this lambda runs inside the InitInstance call below and has to be queued
    // before it.
    QTimer::singleShot(0, [&] {
        CTellvaneDlg* dialog = MainDialog();
        if (!dialog || !gui_support::show_and_activate(afx::testing::widget_of(*dialog))) {
            ADD_FAILURE() << "InitInstance showed no main dialog";
            // InitInstance returns only when its dialog ends, so the failure path must end it as
            // well or the test would hang.
            if (dialog)
                dialog->EndDialog(IDCANCEL);
            return;
        }
        shown = true;
        gui_support::press_key(*dialog, Qt::Key_Escape);
    });
    // In MFC a FALSE result from InitInstance makes the program exit instead of entering CWinApp's
    // message loop, which suits a program whose dialog has already ended.
    EXPECT_FALSE(theApp.InitInstance()) << "no message loop of the application's own may follow";
    EXPECT_TRUE(shown);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr) << "the main window pointer outlived the dialog";
}

// SIGTERM, SIGINT and SIGHUP end the program in every state the way Esc does: a reception is
// stopped, a message box closed, the port freed, and the exit status is 0.
enum class State { Idle, Receiving, Stopping, Flooded, MessageBox };

struct SignalCase {
    const char* name;
    int signalNumber;
};

const SignalCase kSignals[] = {{"Term", SIGTERM}, {"Int", SIGINT}, {"Hup", SIGHUP}};

const char* NameOf(State state)
{
    switch (state) {
    case State::Idle:
        return "Idle";
    case State::Receiving:
        return "Receiving";
    case State::Stopping:
        return "Stopping";
    case State::Flooded:
        return "Flooded";
    case State::MessageBox:
        return "MessageBox";
    }
    // No enumerator reaches this return. It keeps a value outside the enumeration from running off
    // the end of a non-void function.
    return "";
}

class SignalTest : public gui_support::GuiTest, public ::testing::WithParamInterface<std::tuple<SignalCase, State>> {};

TEST_P(SignalTest, EndsTheProgramWithStatusZeroAndThePortFree)
{
    const auto& [signal, state] = GetParam();
    test_support::PortDir ports;
    test_support::PtyPair line;
    // In the box's state Start fails: Com1 names a device that is not there.
    ports.link(1, state == State::MessageBox ? ports.path() + "/unplugged" : line.slave_path());
    bool signalled = false;
    // Declared outside the timer lambda so that the flood goes on while the signal is handled, and
    // after `line` so that it is destroyed before the descriptor it writes to.
    std::optional<test_support::LineFlood> flood;

    auto sendSignal = [&] {
        signalled = true;
        // raise returns only after the handler has run in this thread. The flag is set first, so
        // the final check can tell a signalled exit from any other.
        std::raise(signal.signalNumber);
    };
    QTimer::singleShot(0, [&] {
        CTellvaneDlg* dialog = MainDialog();
        // Ends a run that went wrong before its signal, so that run_application returns and the
        // failure is reported instead of a hang.
        auto abandon = [&](const char* why) {
            ADD_FAILURE() << why;
            if (dialog && dialog->m_pReceiver) {
                // The flag goes down before the event is set, so a receiver woken by the event
                // already finds it FALSE.
                dialog->m_bRunning = FALSE;
                SetEvent(dialog->m_ovWait.hEvent);
            }
            if (dialog)
                dialog->SendMessage(WM_CLOSE);
        };
        if (!dialog || !gui_support::show_and_activate(afx::testing::widget_of(*dialog)))
            return abandon("no main dialog");
        if (state == State::Idle)
            return sendSignal();
        if (state == State::MessageBox) {
            // The signal comes while the box's own loop runs; a box it leaves open is closed
            // after a while so that the test ends, and counts as a failure.
            // Owned by the application, which ends with the run: a timer its own slot kept alive
            // would never be freed.
            auto* poll = new QTimer(QCoreApplication::instance());
            // `poll` is captured by value because it is a local of the enclosing lambda. What is
            // captured by reference belongs to the test body, which outlasts run_application.
            QObject::connect(poll, &QTimer::timeout, [&, poll] {
                // The active modal widget is null until the box is up, and the cast also gives
                // null for a widget of another kind. Either way the next tick tries again.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                // Stopped before the signal is raised, so that later ticks cannot send a second
                // one.
                poll->stop();
                sendSignal();
                // With the box as context object, Qt drops this timer if the box is destroyed
                // first, so a box that the signal closes and destroys in time records no failure.
                QTimer::singleShot(5s, box, [box] {
                    ADD_FAILURE() << "the message box stayed open after the signal";
                    box->done(QMessageBox::Ok);
                });
            });
            // The polling has to start before the click: the click leads into the box's own loop
            // and does not return until the box is closed.
            poll->start(5);
            QTest::mouseClick(afx::testing::widget_of(dialog->m_btnStart), Qt::LeftButton);
            return;
        }
        QTest::mouseClick(afx::testing::widget_of(dialog->m_btnStart), Qt::LeftButton);
        if (!gui_support::wait_until([&] { return StatusOf(*dialog) == "Start worker Thread"; }))
            return abandon("the reception did not start");
        if (state == State::Flooded) {
            flood.emplace(line.master_fd());
            // rfind with position 0 is a starts-with test, since the flood changes the digits
            // after the prefix all the time. The byte count makes sure the sender is well under
            // way before the signal comes.
            if (!gui_support::wait_until([&] {
                    return StatusOf(*dialog).rfind("InChar = ", 0) == 0 && flood->bytes_sent() >= kFloodBeforeEnd;
                }))
                return abandon("the flood was not shown");
        } else if (line.send(std::vector<std::uint8_t>{0x7e}); state == State::Stopping) {
            // The byte was sent in the condition above. This waits until the receiver's status
            // text is queued for this thread, and leaves it unhandled.
            if (!afx::testing::wait_for_queued_sends(1, 5s))
                return abandon("the receiver sent no status text");
            // The receiver is still held in its unhandled status text, so it cannot finish yet and
            // the signal arrives between Stop and the receiver's end.
            QTest::mouseClick(afx::testing::widget_of(dialog->m_btnStop), Qt::LeftButton);
        } else if (!gui_support::wait_until([&] { return StatusOf(*dialog) == "InChar = 7e"; })) {
            // Only Receiving gets here, with its byte already sent by the previous condition. The
            // status shows the byte in lower-case hex without padding, so 0x7e reads "7e".
            return abandon("the byte was not shown");
        }
        sendSignal();
    });

    char name[] = "tellvane";
    char* argv[] = {name, nullptr};
    // Blocks for the whole life of the program. The lambda queued above runs inside this call.
    EXPECT_EQ(afx::run_application(1, argv), 0);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    // In the MessageBox state COM1 points at a missing device, so opening it would fail even with
    // nobody holding the port.
    if (state != State::MessageBox) {
        EXPECT_TRUE(PortIsFree("COM1")) << "the port is not free for the next program";
    }
}

// Three signals times five states give fifteen runs, each with its own start and end of the
// program.
INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Combine(::testing::ValuesIn(kSignals),
                                            ::testing::Values(State::Idle, State::Receiving, State::Stopping,
                                                              State::Flooded, State::MessageBox)),
                         [](const auto& item) {
                             // Builds names such as "HupWhileMessageBox". GoogleTest requires them
                             // to be unique and without spaces or punctuation, so new entries in
                             // the tables must keep to that.
                             return std::string(std::get<0>(item.param).name) + "While" +
                                    NameOf(std::get<1>(item.param));
                         });

// The help command is not the dialog's: it reaches CWinApp::OnHelp through the application.
struct HelpRequest {
    const char* name;
    std::function<void(CTellvaneDlg&)> request;
};

class HelpTest : public DialogTest, public ::testing::WithParamInterface<HelpRequest> {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // The fixture creates the dialog without InitInstance, so the application's main window
        // has to be set by hand, and only after the base SetUp has made the dialog.
        theApp.m_pMainWnd = &Dlg();
    }
    void TearDown() override
    {
        // Cleared before the base class destroys the dialog, because theApp outlives this test and
        // would keep a dangling pointer.
        theApp.m_pMainWnd = NULL;
        DialogTest::TearDown();
    }
};

TEST_P(HelpTest, ShowsTheProgramNameAndVersionOwnedByTheDialog)
{
    // Must exist before the request, which opens the box.
    gui_support::MessageBoxCatcher catcher;
    GetParam().request(Dlg());
    ASSERT_TRUE(catcher.wait()) << "no help box";
    const std::string text = catcher.info().text.toStdString();
    EXPECT_NE(text.find("Tellvane Application"), std::string::npos) << text;
    EXPECT_NE(text.find("1.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(catcher.info().owner, afx::testing::widget_of(Dlg()));
    // -1 means the dialog has not ended: asking for help must leave it open and idle.
    EXPECT_EQ(EndCode(), -1);
    ExpectIdleButtons();
}

INSTANTIATE_TEST_SUITE_P(
    Help, HelpTest,
    ::testing::Values(HelpRequest{"F1Key", [](CTellvaneDlg& dialog) { gui_support::press_key(dialog, Qt::Key_F1); }},
                      HelpRequest{"HelpCommand",
                                  [](CTellvaneDlg& dialog) { dialog.SendMessage(WM_COMMAND, ID_HELP, 0); }}),
    [](const auto& item) { return std::string(item.param.name); });

TEST(VersionInformationTest, GivesTheProgramsVersionAndNames)
{
    const rc::VersionInfo* info = afx::find_version_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(afx::format_version(info->file_version_ms, info->file_version_ls), "1.0.0.1");
    EXPECT_EQ(afx::format_version(info->product_version_ms, info->product_version_ls), "1.0.0.1");
    EXPECT_EQ(info->file_flags_mask, 0x3Fu);
    EXPECT_EQ(info->file_flags, 0x1u);
    EXPECT_EQ(info->file_os, 0x4u);
    EXPECT_EQ(info->file_type, 0x1u);
    EXPECT_EQ(info->file_subtype, 0u);
    EXPECT_EQ(info->file_date_ms, 0u);
    EXPECT_EQ(info->file_date_ls, 0u);
    // The block name is the language and the code page in hex: 0409, then 04B0, which is 1200 in
    // decimal. It must agree with the two translation fields checked next.
    EXPECT_STREQ(info->block_name, "040904B0");
    EXPECT_EQ(info->translation_language, 0x0409);
    EXPECT_EQ(info->translation_code_page, 1200);

    // These texts are stored apart from the numeric fields, so the version appears here with
    // commas, as "1, 0, 0, 1", and has to be changed in both places.
    const struct {
        const char* key;
        const char* value;
    } strings[] = {
        {"CompanyName", ""},
        {"FileDescription", "Tellvane MFC Application"},
        {"FileVersion", "1, 0, 0, 1"},
        {"InternalName", "Tellvane"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "Tellvane.EXE"},
        {"ProductName", "Tellvane Application"},
        {"ProductVersion", "1, 0, 0, 1"},
    };
    for (const auto& expected : strings) {
        std::optional<std::string> value = afx::version_string(expected.key);
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(value.has_value()) << expected.key << " is missing";
        EXPECT_EQ(*value, expected.value) << expected.key;
    }
}

// The minimised dialog centres its 32-pixel icon, the halves truncated toward zero.
struct IconPlacement {
    int clientWidth;
    int clientHeight;
    int x;
    int y;
};

class MinimisedPaintTest : public DialogTest, public ::testing::WithParamInterface<IconPlacement> {};

TEST_P(MinimisedPaintTest, DrawsTheIconAtTheCentre)
{
    const IconPlacement& place = GetParam();
    afx::testing::simulate_iconic(Dlg(), place.clientWidth, place.clientHeight);
    afx::testing::PaintRecorder recorder;
    Dlg().SendMessage(WM_PAINT);
    // Undone before the first assertion, so that a fatal failure cannot leave the dialog in the
    // simulated state.
    afx::testing::clear_simulated_iconic(Dlg());

    const std::vector<afx::testing::DrawIconCall> calls = recorder.draw_icon_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].x, place.x);
    EXPECT_EQ(calls[0].y, place.y);
    EXPECT_EQ(calls[0].icon, Dlg().GetIcon(TRUE));
}

// The expected values fit (client - 32 + 1) / 2 in integer arithmetic: 36 gives 5 / 2 = 2, 33
// gives 1, and 20 gives -11 / 2 = -5, where rounding down would give -6.
INSTANTIATE_TEST_SUITE_P(Paint, MinimisedPaintTest,
                         ::testing::Values(IconPlacement{36, 36, 2, 2}, IconPlacement{20, 20, -5, -5},
                                           IconPlacement{36, 20, 2, -5}, IconPlacement{32, 33, 0, 1},
                                           IconPlacement{0, 1, -15, -15}),
                         [](const auto& item) {
                             return "Client" + std::to_string(item.param.clientWidth) + "x" +
                                    std::to_string(item.param.clientHeight);
                         });

TEST_F(ApplicationTest, OpenDialogDrawsNoIconAndDragsTheApplicationIcon)
{
    CTellvaneDlg dialog;
    ASSERT_TRUE(dialog.Create());
    {
        afx::testing::PaintRecorder recorder;
        dialog.SendMessage(WM_PAINT);
        EXPECT_TRUE(recorder.draw_icon_calls().empty());
    }
    const HICON icon = theApp.LoadIcon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    // The message result is an integer and is cast back to a handle. Comparing handles relies on
    // LoadIcon giving the same one for the same resource on each call.
    EXPECT_EQ(reinterpret_cast<HICON>(dialog.SendMessage(WM_QUERYDRAGICON)), icon);
    dialog.DestroyWindow();
}

}  // namespace
}  // namespace dialog_test
