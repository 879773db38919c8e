// Figures for the receiver, driven through the dialog's own Start and Stop:
//   - bytes per second shown in the status line while a pseudo-terminal sends at full speed;
//   - CPU the receiver uses while it waits with nothing arriving, after a hang-up, and with bytes
//     queued on a device whose status query fails.
// Prints figures; never passes or fails on them.
#include <QApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support/driven_dialog.h"
#include "bench_support/event_loop.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "win32/testing/fake_device.h"

namespace {

using namespace std::chrono_literals;
using bench_support::run_for;
using bench_support::run_until;
using tellvane::win32::testing::FakeDevice;
using tellvane::win32::testing::Operation;

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU used by the whole process over `span` of an event loop that only waits for a timer.
double cpu_over(std::chrono::milliseconds span)
{
    const double before = cpu_seconds();
    run_for(span);
    return cpu_seconds() - before;
}

using Dialog = bench_support::DrivenDialog;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "receiver_figures: %s\n", what);
    std::exit(1);
}

void start(Dialog& dlg)
{
    dlg.m_cboBaud.SetCurSel(4);
    dlg.click(IDC_START);
    if (!dlg.receiving())
        fail("Start did not start the receiver");
    if (!run_until([&] { return dlg.status() == "Start worker Thread"; }, 1ms, 5s))
        fail("the receiver never showed its first text");
}

void stop(Dialog& dlg)
{
    dlg.click(IDC_STOP);
    if (!run_until([&] { return !dlg.receiving(); }, 1ms, 10s))
        fail("the receiver did not end after Stop");
}

void throughput(Dialog& dlg, std::size_t count)
{
    test_support::PortDir ports;
    test_support::PtyPair pty;
    ports.link(1, pty.slave_path());
    start(dlg);

    // Every byte but the last is the same, so the last text tells that all were shown.
    std::vector<std::uint8_t> bytes(count, 0x55);
    bytes.back() = 0xAA;
    const double cpu_before = cpu_seconds();
    const auto begin = std::chrono::steady_clock::now();
    std::thread sender([&] { pty.send(bytes); });
    const bool shown = run_until([&] { return dlg.status() == "InChar = aa"; }, 1ms, 120s);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = cpu_seconds() - cpu_before;
    sender.join();
    if (!shown)
        fail("the last byte was never shown");
    std::printf("receive through the status line: %zu bytes in %.3f s = %.0f bytes/s, %.1f us CPU per byte\n", count,
                elapsed, static_cast<double>(count) / elapsed, cpu * 1e6 / static_cast<double>(count));
    stop(dlg);
}

void idle_cpu(Dialog& dlg)
{
    test_support::PortDir ports;
    test_support::PtyPair pty;
    ports.link(1, pty.slave_path());
    start(dlg);
    std::printf("CPU while waiting with nothing arriving: %.1f ms over 1 s\n", cpu_over(1s) * 1e3);
    pty.hang_up();
    std::printf("CPU after the line hung up:              %.1f ms over 1 s\n", cpu_over(1s) * 1e3);
    stop(dlg);
}

void failing_status_cpu(Dialog& dlg)
{
    test_support::PortDir ports;
    FakeDevice device("COM1");
    start(dlg);
    device.fail(Operation::ClearCommError, ERROR_GEN_FAILURE, 0, -1);
    device.inject(std::string("abc"));
    device.clear_record();
    const double cpu = cpu_over(1s);
    int waits = 0;
    for (Operation operation : device.operations())
        waits += operation == Operation::WaitCommEvent;
    std::printf("CPU with 3 bytes queued and a failing status query: %.1f ms over 1 s, %d waits armed\n", cpu * 1e3,
                waits);
    device.clear_failures();
    stop(dlg);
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
        fail("the dialog could not be created");
    throughput(dlg, count);
    idle_cpu(dlg);
    failing_status_cpu(dlg);
    dlg.DestroyWindow();
    return 0;
}
