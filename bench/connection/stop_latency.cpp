// How quickly a reception ends while a sender never pauses: a pseudo-terminal is flooded as fast
// as it takes bytes, and after 100 ms of flood each way of ending is timed, 20 times:
//   - Stop: from the click until the receiver's end has been handled and the dialog is idle;
//   - Esc, the window manager's close, SIGINT, SIGTERM and SIGHUP: from the request until the program's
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

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "stop_latency: %s\n", what.c_str());
    std::exit(1);
}

std::string status_of(const CTellvaneDlg& dlg)
{
    std::string text;
    dlg.m_stcStatus.GetWindowText(text);
    return text;
}

bool port_is_free(const char* name)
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
    std::optional<Clock::time_point> end_handled;
    QEventLoop* waiting = nullptr;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT result = CTellvaneDlg::WindowProc(message, wParam, lParam);
        if (message == WM_RECEIVER_ENDED) {
            end_handled = Clock::now();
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
    void start() { flood.emplace(pty.master_fd()); }
};

struct Figures {
    std::vector<double> ms;
    int port_free = 0;
    int status_zero = 0;
    std::uint64_t bytes_sent = 0;
};

void print(const char* what, Figures& figures)
{
    std::sort(figures.ms.begin(), figures.ms.end());
    const std::size_t n = figures.ms.size();
    const double median = n % 2 ? figures.ms[n / 2] : (figures.ms[n / 2 - 1] + figures.ms[n / 2]) / 2;
    std::printf("%-26s median %7.2f ms  min %7.2f  max %7.2f  (%zu rounds; port free at once %d/%zu", what, median,
                figures.ms.front(), figures.ms.back(), n, figures.port_free, n);
    if (figures.status_zero >= 0)
        std::printf("; exit status 0 %d/%zu", figures.status_zero, n);
    std::printf("; %.1f MB flooded)\n", static_cast<double>(figures.bytes_sent) / 1e6);
}

Figures time_stop()
{
    Figures figures;
    figures.status_zero = -1;
    TimedDialog dlg;
    if (!dlg.Create(IDD_TELLVANE_DIALOG))
        fail("the dialog could not be created");
    dlg.m_cboBaud.SetCurSel(4);
    for (int round = 0; round < kRounds; ++round) {
        FloodedLine line;
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
        if (dlg.m_pReceiver == NULL)
            fail("Start did not start the receiver: " + status_of(dlg));
        line.start();
        // The flood goes on meanwhile and the receiver shows it.
        run_for(kFloodBeforeEnd);
        if (status_of(dlg).rfind("InChar = ", 0) != 0)
            fail("the flood was not shown: " + status_of(dlg));

        QEventLoop loop;
        QTimer limit;
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(10s);
        dlg.end_handled.reset();
        dlg.waiting = &loop;
        const auto begin = Clock::now();
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0);
        if (!dlg.end_handled)
            loop.exec();
        dlg.waiting = nullptr;
        if (!dlg.end_handled || dlg.m_pReceiver != NULL)
            fail("Stop did not end the reception within 10 s");
        figures.ms.push_back(std::chrono::duration<double, std::milli>(*dlg.end_handled - begin).count());
        figures.port_free += port_is_free("COM1");
        figures.bytes_sent += line.flood->bytes_sent();
    }
    dlg.DestroyWindow();
    return figures;
}

// Runs the program's entry with its dialog receiving a flood, and after the flood has run for a
// while asks it to end with `request`.
Figures time_exit(const std::function<void(CTellvaneDlg&)>& request)
{
    Figures figures;
    for (int round = 0; round < kRounds; ++round) {
        FloodedLine line;
        Clock::time_point begin{};
        QTimer::singleShot(0, [&] {
            auto* dlg = dynamic_cast<CTellvaneDlg*>(theApp.m_pMainWnd);
            if (dlg == NULL)
                fail("the program showed no dialog");
            dlg->m_cboBaud.SetCurSel(4);
            dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
            if (dlg->m_pReceiver == NULL)
                fail("Start did not start the receiver: " + status_of(*dlg));
            line.start();
            QTimer::singleShot(kFloodBeforeEnd, [&, dlg] {
                if (status_of(*dlg).rfind("InChar = ", 0) != 0)
                    fail("the flood was not shown: " + status_of(*dlg));
                begin = Clock::now();
                request(*dlg);
            });
        });
        char name[] = "tellvane";
        char* argv[] = {name, nullptr};
        const int status = afx::run_application(1, argv);
        const auto end = Clock::now();
        figures.ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        figures.status_zero += status == 0;
        figures.port_free += port_is_free("COM1");
        figures.bytes_sent += line.flood->bytes_sent();
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    Figures stop = time_stop();
    print("Stop under a flood:", stop);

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
        {"SIGHUP under a flood:", [](CTellvaneDlg&) { std::raise(SIGHUP); }},
    };
    for (const auto& exit : exits) {
        Figures figures = time_exit(exit.request);
        print(exit.what, figures);
    }
    return 0;
}
