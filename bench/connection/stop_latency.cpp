// How quickly a reception ends while a sender never pauses: a pseudo-terminal is flooded as fast
// as it takes bytes, and after 100 ms of flood each way of ending is timed, 20 times:
//   - Stop: from the click until the receiver's end has been handled and the dialog is idle;
//   - Esc, the window manager's close, SIGINT and SIGTERM: from the request until the program's
//     entry (afx::run_application, as main calls it) has returned.
// After each end the port is tried at once by another opener. Prints medians and extremes;
// never passes or fails on them.
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support/event_loop.h"
#include "Tellvane.h"
#include "TellvaneDlg.h"
#include "afx/testing.h"
#include "test_support/line_flood.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench_support::run_for;

constexpr int kRounds = 20;
constexpr auto kFloodBeforeEnd = 100ms;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "stop_latency: %s\n", what.c_str());
    std::exit(1);
}

std::string StatusOf(const CTellvaneDlg& dlg)
{
    std::string text;
    dlg.m_stcStatus.GetWindowText(text);
    return text;
}

bool PortIsFree(const char* name)
{
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (port == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(port);
    return true;
}

// Notes the moment the receiver's end has been handled, and ends the loop that waits for it.
class TimedDialog : public CTellvaneDlg {
public:
    std::optional<Clock::time_point> endHandled;
    QEventLoop* waiting = nullptr;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT result = CTellvaneDlg::WindowProc(message, wParam, lParam);
        if (message == WM_RECEIVER_ENDED) {
            endHandled = Clock::now();
            if (waiting)
                waiting->quit();
        }
        return result;
    }
};

// One round under a fresh line on Com1, flooded once the port is open.
struct FloodedLine {
    test_support::PortDir ports;
    test_support::PtyPair pty;
    std::optional<test_support::LineFlood> flood;
    FloodedLine() { ports.link(1, pty.slave_path()); }
    void Start() { flood.emplace(pty.master_fd()); }
};

struct Figures {
    std::vector<double> ms;
    int portFree = 0;
    int statusZero = 0;
    std::uint64_t bytesSent = 0;
};

void Print(const char* what, Figures& figures)
{
    std::sort(figures.ms.begin(), figures.ms.end());
    const std::size_t n = figures.ms.size();
    const double median = n % 2 ? figures.ms[n / 2] : (figures.ms[n / 2 - 1] + figures.ms[n / 2]) / 2;
    std::printf("%-26s median %7.2f ms  min %7.2f  max %7.2f  (%zu rounds; port free at once %d/%zu", what, median,
                figures.ms.front(), figures.ms.back(), n, figures.portFree, n);
    if (figures.statusZero >= 0)
        std::printf("; exit status 0 %d/%zu", figures.statusZero, n);
    std::printf("; %.1f MB flooded)\n", static_cast<double>(figures.bytesSent) / 1e6);
}

Figures TimeStop()
{
    Figures figures;
    figures.statusZero = -1;
    TimedDialog dlg;
    if (!dlg.Create(IDD_TELLVANE_DIALOG))
        Fail("the dialog could not be created");
    dlg.m_cboBaud.SetCurSel(4);
    for (int round = 0; round < kRounds; ++round) {
        FloodedLine line;
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
        if (dlg.m_pReceiver == NULL)
            Fail("Start did not start the receiver: " + StatusOf(dlg));
        line.Start();
        // The flood goes on meanwhile and the receiver shows it.
        run_for(kFloodBeforeEnd);
        if (StatusOf(dlg).rfind("InChar = ", 0) != 0)
            Fail("the flood was not shown: " + StatusOf(dlg));

        QEventLoop loop;
        QTimer limit;
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(10s);
        dlg.endHandled.reset();
        dlg.waiting = &loop;
        const auto begin = Clock::now();
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0);
        if (!dlg.endHandled)
            loop.exec();
        dlg.waiting = nullptr;
        if (!dlg.endHandled || dlg.m_pReceiver != NULL)
            Fail("Stop did not end the reception within 10 s");
        figures.ms.push_back(std::chrono::duration<double, std::milli>(*dlg.endHandled - begin).count());
        figures.portFree += PortIsFree("COM1");
        figures.bytesSent += line.flood->bytes_sent();
    }
    dlg.DestroyWindow();
    return figures;
}

// Runs the program's entry with its dialog receiving a flood, and after the flood has run for a
// while asks it to end with `request`.
Figures TimeExit(const std::function<void(CTellvaneDlg&)>& request)
{
    Figures figures;
    for (int round = 0; round < kRounds; ++round) {
        FloodedLine line;
        Clock::time_point begin{};
        QTimer::singleShot(0, [&] {
            auto* dlg = dynamic_cast<CTellvaneDlg*>(theApp.m_pMainWnd);
            if (dlg == NULL)
                Fail("the program showed no dialog");
            dlg->m_cboBaud.SetCurSel(4);
            dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
            if (dlg->m_pReceiver == NULL)
                Fail("Start did not start the receiver: " + StatusOf(*dlg));
            line.Start();
            QTimer::singleShot(kFloodBeforeEnd, [&, dlg] {
                if (StatusOf(*dlg).rfind("InChar = ", 0) != 0)
                    Fail("the flood was not shown: " + StatusOf(*dlg));
                begin = Clock::now();
                request(*dlg);
            });
        });
        char name[] = "tellvane";
        char* argv[] = {name, nullptr};
        const int status = afx::run_application(1, argv);
        const auto end = Clock::now();
        figures.ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        figures.statusZero += status == 0;
        figures.portFree += PortIsFree("COM1");
        figures.bytesSent += line.flood->bytes_sent();
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    Figures stop = TimeStop();
    Print("Stop under a flood:", stop);

    const struct {
        const char* what;
        std::function<void(CTellvaneDlg&)> request;
    } exits[] = {
        {"Esc under a flood:",
         [](CTellvaneDlg& dlg) {
             QWidget* window = afx::testing::widget_of(dlg);
             QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
         }},
        {"window close under a flood:", [](CTellvaneDlg& dlg) { afx::testing::widget_of(dlg)->close(); }},
        {"SIGINT under a flood:", [](CTellvaneDlg&) { std::raise(SIGINT); }},
        {"SIGTERM under a flood:", [](CTellvaneDlg&) { std::raise(SIGTERM); }},
    };
    for (const auto& exit : exits) {
        Figures figures = TimeExit(exit.request);
        Print(exit.what, figures);
    }
    return 0;
}
