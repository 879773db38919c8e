// Figures for the receiver, driven through the dialog's own Start and Stop:
//   - bytes per second shown in the status line while a pseudo-terminal sends at full speed;
//   - CPU the receiver uses while it waits with nothing arriving, after a hang-up, and with bytes
//     queued on a device whose status query fails.
// Prints figures; never passes or fails on them.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support/event_loop.h"
#include "TellvaneDlg.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "win32/testing/fake_device.h"

namespace {

using namespace std::chrono_literals;
using bench_support::run_until;
using tellvane::win32::testing::FakeDevice;
using tellvane::win32::testing::Operation;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU used by the whole process over `span` of an event loop that only waits for a timer.
double CpuOver(std::chrono::milliseconds span)
{
    const double before = CpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
    return CpuSeconds() - before;
}

class Dialog : public CTellvaneDlg {
public:
    void Click(int id) { SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    std::string Status() const
    {
        std::string text;
        m_stcStatus.GetWindowText(text);
        return text;
    }
    bool Receiving() const { return m_pReceiver != NULL; }
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "receiver_figures: %s\n", what);
    std::exit(1);
}

void Start(Dialog& dlg)
{
    dlg.m_cboBaud.SetCurSel(4);
    dlg.Click(IDC_START);
    if (!dlg.Receiving())
        Fail("Start did not start the receiver");
    if (!run_until([&] { return dlg.Status() == "Start worker Thread"; }, 1ms, 5s))
        Fail("the receiver never showed its first text");
}

void Stop(Dialog& dlg)
{
    dlg.Click(IDC_STOP);
    if (!run_until([&] { return !dlg.Receiving(); }, 1ms, 10s))
        Fail("the receiver did not end after Stop");
}

void Throughput(Dialog& dlg, std::size_t count)
{
    test_support::PortDir ports;
    test_support::PtyPair pty;
    ports.link(1, pty.slave_path());
    Start(dlg);

    // Every byte but the last is the same, so the last text tells that all were shown.
    std::vector<std::uint8_t> bytes(count, 0x55);
    bytes.back() = 0xAA;
    const double cpuBefore = CpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    std::thread sender([&] { pty.send(bytes); });
    const bool shown = run_until([&] { return dlg.Status() == "InChar = aa"; }, 1ms, 120s);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = CpuSeconds() - cpuBefore;
    sender.join();
    if (!shown)
        Fail("the last byte was never shown");
    std::printf("receive through the status line: %zu bytes in %.3f s = %.0f bytes/s, %.1f us CPU per byte\n",
                count, elapsed, static_cast<double>(count) / elapsed, cpu * 1e6 / static_cast<double>(count));
    Stop(dlg);
}

void IdleCpu(Dialog& dlg)
{
    test_support::PortDir ports;
    test_support::PtyPair pty;
    ports.link(1, pty.slave_path());
    Start(dlg);
    std::printf("CPU while waiting with nothing arriving: %.1f ms over 1 s\n", CpuOver(1s) * 1e3);
    pty.hang_up();
    std::printf("CPU after the line hung up:              %.1f ms over 1 s\n", CpuOver(1s) * 1e3);
    Stop(dlg);
}

void FailingStatusCpu(Dialog& dlg)
{
    test_support::PortDir ports;
    FakeDevice device("COM1");
    Start(dlg);
    device.fail(Operation::ClearCommError, ERROR_GEN_FAILURE, 0, -1);
    device.inject(std::string("abc"));
    device.clear_record();
    const double cpu = CpuOver(1s);
    int waits = 0;
    for (Operation operation : device.operations())
        waits += operation == Operation::WaitCommEvent;
    std::printf("CPU with 3 bytes queued and a failing status query: %.1f ms over 1 s, %d waits armed\n",
                cpu * 1e3, waits);
    device.clear_failures();
    Stop(dlg);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;

    Dialog dlg;
    if (!dlg.Create(IDD_TELLVANE_DIALOG))
        Fail("the dialog could not be created");
    Throughput(dlg, count);
    IdleCpu(dlg);
    FailingStatusCpu(dlg);
    dlg.DestroyWindow();
    return 0;
}
