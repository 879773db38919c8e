// The whole receive path at the rates a serial line delivers, beside two bare C readers (one
// read per byte, and one read per tick: the floor) and, when it is installed, tio in hex mode, in
// the same run, each on a pseudo-terminal of its own: the program's dialog on Qt's offscreen
// platform (or QT_QPA_PLATFORM's), Start on Com1, then
//   - idle with the port open: wake-ups per second;
//   - 11,520 bytes/s paced in 1 ms ticks for 10 s: CPU per thread, context switches, read/write
//     system calls per second and wake-ups per tick, and the CPU ratios against the readers and
//     tio;
//   - a flood of 8 MiB: bytes shown per second, each with its own status text, against the
//     reference and tio; peak and current RSS before and after;
//   - Stop latency, median of 20, idle and mid-flood.
// With a trace file, the whole run is traced into it as --trace does, and the trace's own
// figures follow. With LINE_RATE_CAPTURE=FILE, every byte the program reads is captured into
// FILE as --capture does, and the file's size is printed at the end. With LINE_RATE_VIEW=1 the
// line view runs beside the dialog as --view opens it. Prints figures; never passes or fails on
// them.
//   usage: [LINE_RATE_CAPTURE=FILE] [LINE_RATE_VIEW=1] line_rate [paced seconds] [flood MiB] [trace file]
//          (default 10 and 8, no trace, no capture, no view)
#include <QApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "afx/app.h"
#include "bench_support/driven_dialog.h"
#include "bench_support/event_loop.h"
#include "feeder.h"
#include "frame_floor.h"
#include "afx/frame_rate.h"
#include "reference_reader.h"
#include "tio_peer.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "capture_writer.h"
#include "thread_figures.h"
#include "trace_writer.h"
#include "view_start.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench_support::run_for;
using bench_support::run_until;
using line_rate::Feeder;
using line_rate::ReferenceReader;
using line_rate::Snapshot;
using line_rate::TioPeer;

constexpr int kStopRounds = 20;

// The trace the run writes into, when one was asked for.
tellvane::trace::TraceWriter* g_trace = nullptr;
// Bounded, so that a receiver that drains its whole input before it looks at Stop still ends.
constexpr std::size_t kStopFloodBytes = 256 * 1024;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "line_rate: %s\n", what.c_str());
    std::exit(1);
}

double in_seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

using Dialog = bench_support::DrivenDialog;

void start(Dialog& dlg)
{
    dlg.m_stcStatus.SetWindowText("");
    dlg.m_cboBaud.SetCurSel(4);  // 115200
    dlg.click(IDC_START);
    if (!dlg.receiving())
        fail("Start did not start the receiver: " + dlg.status());
    if (!run_until([&] { return dlg.status() == "Start worker Thread"; }, 1ms, 5s))
        fail("the receiver never showed its first text");
}

// Seconds from the Stop click until the dialog has handled the receiver's end.
double stop(Dialog& dlg)
{
    const auto begin = Clock::now();
    dlg.click(IDC_STOP);
    if (!run_until([&] { return !dlg.receiving(); }, 1ms, 60s))
        fail("the receiver did not end within 60 s of Stop");
    return in_seconds(Clock::now() - begin);
}

bool is_feeder(const line_rate::ThreadFigures& figures)
{
    return figures.name == "feeder" || figures.name == "ref-feeder" || figures.name == "tick-feeder" ||
           figures.name == "tio-feeder" || figures.name == "tio-terminal";
}

// The lines and the readers beside the program's.
struct Peers {
    Feeder& feeder;
    Feeder& ref_feeder;
    ReferenceReader& reference;
    Feeder& tick_feeder;
    ReferenceReader& tick_reader;
    TioPeer* tio;  // nullptr when tio is not installed
    Feeder* tio_feeder;
};

struct Totals {
    double cpu = 0;  // share of one core
    double switches = 0;
    double voluntary_switches = 0;
    double calls = 0;
};

// The program's threads together, each reader's, and the program's GUI thread on its own.
struct Groups {
    Totals program;
    Totals reference;
    Totals tick_reader;
    Totals gui;
    Totals frame_floor;
    bool frame_floor_seen = false;  // its thread was among the figures
};

void add(Totals& into, const line_rate::ThreadFigures& f, double seconds)
{
    into.cpu += static_cast<double>(f.run_ns) / 1e9 / seconds;
    into.switches += static_cast<double>(f.switches) / seconds;
    into.voluntary_switches += static_cast<double>(f.voluntary_switches) / seconds;
    into.calls += static_cast<double>(f.read_write_calls) / seconds;
}

// Prints one line per thread that ran, with its wake-ups per 1 ms tick when the run was paced
// (`ticks` > 0), and returns the totals of the program and of each reader.
Groups print_threads(const Snapshot& figures, double seconds, double ticks = 0)
{
    Groups groups;
    std::printf("    %-28s %8s %12s %11s %14s\n", "thread", "CPU", "switches/s", ticks > 0 ? "wakes/tick" : "wakes/s",
                "read+write/s");
    for (const auto& [tid, f] : figures) {
        if (f.run_ns == 0 && f.switches == 0)
            continue;
        std::string name = tid == getpid() ? "GUI" : f.name;
        if (is_feeder(f))
            name = f.name + " (not counted)";
        const double cpu = static_cast<double>(f.run_ns) / 1e9 / seconds;
        const double wakes = static_cast<double>(f.voluntary_switches) / (ticks > 0 ? ticks : seconds);
        std::printf("    %-28s %7.2f%% %12.0f %11.*f %14.0f\n", (name + " " + std::to_string(tid)).c_str(), cpu * 100,
                    static_cast<double>(f.switches) / seconds, ticks > 0 ? 3 : 1, wakes,
                    static_cast<double>(f.read_write_calls) / seconds);
        if (is_feeder(f))
            continue;
        if (f.name == "reference")
            add(groups.reference, f, seconds);
        else if (f.name == "tick-reader")
            add(groups.tick_reader, f, seconds);
        else if (f.name == "frame-floor") {
            add(groups.frame_floor, f, seconds);
            groups.frame_floor_seen = true;
        } else
            add(groups.program, f, seconds);
        if (tid == getpid())
            add(groups.gui, f, seconds);
    }
    return groups;
}

long status_kib(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void idle()
{
    std::printf("\n== idle, port open, 2 s\n");
    const Snapshot before = line_rate::take_snapshot();
    run_for(2s);
    const Groups idle = print_threads(line_rate::difference(before, line_rate::take_snapshot()), 2.0);
    std::printf("  idle wake-ups: program %.1f/s, 1-byte reader %.1f/s, tick reader %.1f/s\n",
                idle.program.voluntary_switches, idle.reference.voluntary_switches,
                idle.tick_reader.voluntary_switches);
}

// tio's process: all its threads together.
Totals process_totals(const Snapshot& figures, double seconds)
{
    Totals totals;
    for (const auto& [tid, f] : figures) {
        totals.cpu += static_cast<double>(f.run_ns) / 1e9 / seconds;
        totals.switches += static_cast<double>(f.switches) / seconds;
        totals.voluntary_switches += static_cast<double>(f.voluntary_switches) / seconds;
        totals.calls += static_cast<double>(f.read_write_calls) / seconds;
    }
    return totals;
}

void print_totals(const char* who, const Totals& totals)
{
    std::printf("  %-10s CPU %.2f%% of a core, %.0f wake-ups/s (%.2f per tick), %.0f switches/s, %.0f read+write "
                "calls/s\n",
                who, totals.cpu * 100, totals.voluntary_switches, totals.voluntary_switches / 1000.0, totals.switches,
                totals.calls);
}

void paced(Dialog& dlg, Peers& peers, int seconds)
{
    std::printf("\n== 11,520 bytes/s in 1 ms ticks for %d s, program, 1-byte reader, tick reader%s side by side\n",
                seconds, peers.tio ? " and tio" : "");
    const std::size_t ref_before = peers.reference.bytes_read();
    const std::size_t tick_before = peers.tick_reader.bytes_read();
    const Snapshot before = line_rate::take_snapshot();
    const Snapshot tio_before = peers.tio ? line_rate::take_snapshot(peers.tio->pid()) : Snapshot{};
    const auto begin = Clock::now();
    const int frame_ms = afx::frame_interval_ms(QGuiApplication::primaryScreen());  // the status line's frame
    std::optional<line_rate::FrameFloor> frame_floor(std::in_place, frame_ms);
    peers.feeder.start_paced(std::chrono::seconds(seconds));
    peers.ref_feeder.start_paced(std::chrono::seconds(seconds));
    peers.tick_feeder.start_paced(std::chrono::seconds(seconds));
    if (peers.tio)
        peers.tio_feeder->start_paced(std::chrono::seconds(seconds));
    run_for(std::chrono::seconds(seconds) + 20ms);
    peers.feeder.wait();
    peers.ref_feeder.wait();
    peers.tick_feeder.wait();
    if (peers.tio)
        peers.tio_feeder->wait();
    const double elapsed = in_seconds(Clock::now() - begin);
    const Snapshot tio_after = peers.tio ? line_rate::take_snapshot(peers.tio->pid()) : Snapshot{};
    // Taken while the frame floor's thread still runs: once it has ended, /proc has no figures of it.
    const Snapshot after = line_rate::take_snapshot();
    frame_floor.reset();
    // Wake-ups are voluntary switches: each is a sleep that something ended.
    const double ticks = elapsed * 1000.0;
    const Groups groups = print_threads(line_rate::difference(before, after), elapsed, ticks);
    const Totals& program = groups.program;
    auto ratio = [&](const Totals& other) { return other.cpu > 0 ? program.cpu / other.cpu : 0.0; };
    print_totals("program:", program);
    print_totals("1-byte:", groups.reference);
    print_totals("tick:", groups.tick_reader);
    std::printf("  CPU ratio program/1-byte reader: %.2f (goal: at most 0.6)\n", ratio(groups.reference));
    std::printf("  CPU ratio program/tick reader (the floor): %.2f\n", ratio(groups.tick_reader));
    if (peers.tio) {
        const Totals tio = process_totals(line_rate::difference(tio_before, tio_after), elapsed);
        print_totals("tio:", tio);
        std::printf("  CPU ratio program/tio: %.2f (goal: at most 0.75)\n", ratio(tio));
    } else {
        std::printf("  tio: not installed, not compared\n");
    }
    std::printf("  GUI thread: %.2f%% of a core (goal: at most 1%%)\n", groups.gui.cpu * 100);
    if (groups.frame_floor_seen && groups.frame_floor.cpu > 0)
        std::printf("  frame floor: an empty Qt timer every %d ms took %.2f%% of a core, %.0f wake-ups/s; the GUI "
                    "thread %.1f times that\n",
                    frame_ms, groups.frame_floor.cpu * 100, groups.frame_floor.voluntary_switches,
                    groups.gui.cpu / groups.frame_floor.cpu);
    else
        std::printf("  frame floor: could not be measured (%s); read the GUI thread's figure on its own\n",
                    groups.frame_floor_seen ? "its thread used no CPU" : "its thread was not among the figures");
    std::printf("  program wake-ups per tick: %.2f, all threads (goal: at most 1.1)\n",
                program.voluntary_switches / 1000.0);
    std::printf("  bytes fed %zu each; 1-byte reader read %zu, tick reader %zu; program shows \"%s\"\n",
                peers.feeder.written(), peers.reference.bytes_read() - ref_before,
                peers.tick_reader.bytes_read() - tick_before, dlg.status().c_str());
    // The feed's last byte follows the pattern's counting; it must be on screen by now.
    const std::size_t fed = peers.feeder.written();
    char last[32];
    std::snprintf(last, sizeof last, "InChar = %zx", fed ? (fed - 1) % Feeder::kEndMark : 0);
    if (dlg.status() == last) {
        std::printf("  keeps up: the last byte fed (\"%s\") was on screen within 20 ms of the feed's end\n", last);
    } else {
        const auto late_from = Clock::now();
        if (run_until([&] { return dlg.status() == last; }, 1ms, 10s))
            std::printf("  late: the last byte fed (\"%s\") came %.1f ms after the feed's end\n", last,
                        in_seconds(Clock::now() - late_from) * 1e3 + 20);
        else
            std::printf("  late: the last byte fed (\"%s\") was not shown within 10 s\n", last);
    }
    if (g_trace)
        std::printf("  trace so far: %llu lines written, %llu dropped; RSS %.1f MiB\n",
                    static_cast<unsigned long long>(g_trace->lines_written()),
                    static_cast<unsigned long long>(g_trace->lines_dropped()), status_kib("VmRSS:") / 1024.0);
}

void flood(Dialog& dlg, Peers& peers, std::size_t bytes)
{
    Feeder& feeder = peers.feeder;
    Feeder& ref_feeder = peers.ref_feeder;
    ReferenceReader& reference = peers.reference;
    std::printf("\n== flood of %zu bytes, program, then 1-byte reader, tick reader%s\n", bytes,
                peers.tio ? ", tio" : "");
    const long rss_before = status_kib("VmRSS:");
    const Snapshot before = line_rate::take_snapshot();
    auto begin = Clock::now();
    feeder.start_flood(bytes);
    if (!run_until([&] { return dlg.status() == "InChar = ff"; }, 10ms, 300s))
        fail("the flood's last byte was never shown");
    const double program_seconds = in_seconds(Clock::now() - begin);
    feeder.wait();
    print_threads(line_rate::difference(before, line_rate::take_snapshot()), program_seconds);
    const long rss_after = status_kib("VmRSS:");

    reference.expect(Feeder::kEndMark);
    begin = Clock::now();
    ref_feeder.start_flood(bytes);
    reference.wait();
    const double ref_seconds = in_seconds(Clock::now() - begin);
    ref_feeder.wait();
    peers.tick_reader.expect(Feeder::kEndMark);
    begin = Clock::now();
    peers.tick_feeder.start_flood(bytes);
    peers.tick_reader.wait();
    const double tick_seconds = in_seconds(Clock::now() - begin);
    peers.tick_feeder.wait();
    const double program_rate = static_cast<double>(bytes) / program_seconds;
    const double ref_rate = static_cast<double>(bytes) / ref_seconds;
    const double tick_rate = static_cast<double>(bytes) / tick_seconds;
    std::printf("  bytes shown/s: program %.0f (goal: at least 2,000,000), 1-byte reader %.0f (program/1-byte %.2f), "
                "tick reader %.0f\n",
                program_rate, ref_rate, program_rate / ref_rate, tick_rate);
    if (peers.tio) {
        peers.tio->expect(Feeder::kEndMark);
        begin = Clock::now();
        peers.tio_feeder->start_flood(bytes);
        peers.tio->wait();
        const double tio_rate = static_cast<double>(bytes) / in_seconds(Clock::now() - begin);
        peers.tio_feeder->wait();
        std::printf("  bytes shown/s: tio %.0f, program/tio %.2f\n", tio_rate, program_rate / tio_rate);
    }
    std::printf("  RSS: %.1f MiB before, %.1f MiB after the flood; peak %.1f MiB (goal: at most 40)\n",
                rss_before / 1024.0, rss_after / 1024.0, status_kib("VmHWM:") / 1024.0);
}

void stop_latency(Dialog& dlg)
{
    std::vector<double> idle;
    std::vector<double> mid_flood;
    for (int round = 0; round < kStopRounds; ++round) {
        start(dlg);
        idle.push_back(stop(dlg));
    }
    for (int round = 0; round < kStopRounds; ++round) {
        test_support::PortDir ports;
        test_support::PtyPair line;
        ports.link(1, line.slave_path());
        Feeder feeder(line.master_fd(), "feeder");
        start(dlg);
        feeder.start_flood(kStopFloodBytes);
        if (!run_until([&] { return dlg.status().rfind("InChar", 0) == 0; }, 1ms, 10s))
            fail("the flood for the Stop latency never showed");
        mid_flood.push_back(stop(dlg));
        feeder.stop();
    }
    std::printf(
        "\n== Stop latency, median of %d: idle %.2f ms, mid-flood (%zu KiB sent flat out) %.2f ms (max %.2f ms)\n",
        kStopRounds, median(idle) * 1e3, kStopFloodBytes / 1024, median(mid_flood) * 1e3,
        *std::max_element(mid_flood.begin(), mid_flood.end()) * 1e3);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The view before the application, as the program's command line starts it.
    const char* view = std::getenv("LINE_RATE_VIEW");
    const bool with_view = view && std::string(view) == "1";
    if (with_view)
        tellvane::view::start_view({});
    afx::choose_display_options();  // as the program does
    QApplication app(argc, argv);
    const int paced_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::size_t flood_bytes = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8) << 20;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come, also into a pipe
    std::printf("line_rate: pid %d, %d CPUs online, QPA platform %s\n", getpid(),
                static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), std::getenv("QT_QPA_PLATFORM"));

    test_support::PortDir ports;
    test_support::PtyPair line;
    test_support::PtyPair ref_line;
    ports.link(1, line.slave_path());
    test_support::PtyPair tick_line;
    ReferenceReader reference(ref_line.slave_path(), 1, "reference");
    ReferenceReader tick_reader(tick_line.slave_path(), 4096, "tick-reader");
    Feeder feeder(line.master_fd(), "feeder");
    Feeder ref_feeder(ref_line.master_fd(), "ref-feeder");
    Feeder tick_feeder(tick_line.master_fd(), "tick-feeder");
    test_support::PtyPair tio_line;
    std::unique_ptr<TioPeer> tio = TioPeer::start(tio_line.slave_path());
    std::unique_ptr<Feeder> tio_feeder = tio ? std::make_unique<Feeder>(tio_line.master_fd(), "tio-feeder") : nullptr;
    if (tio)
        std::printf("tio: pid %d (its CPU and wake-ups from /proc/%d/task)\n", tio->pid(), tio->pid());
    Peers peers{feeder, ref_feeder, reference, tick_feeder, tick_reader, tio.get(), tio_feeder.get()};

    std::unique_ptr<tellvane::trace::TraceWriter> trace;
    if (argc > 3) {
        std::string problem;
        std::optional<int> fd = tellvane::trace::open_trace_file(argv[3], problem);
        if (!fd)
            fail(problem);
        trace = std::make_unique<tellvane::trace::TraceWriter>(
            *fd, true, tellvane::trace::ProgramNames{{{IDC_STATUS, "IDC_STATUS"}}, {}});
        g_trace = trace.get();
        tellvane::win32::install_call_tracer(trace.get());
        afx::install_framework_tracer(trace.get());
        std::printf("tracing into %s: a ring of %zu records of %zu bytes (%.1f MiB)\n", argv[3],
                    tellvane::trace::kRingRecords, sizeof(tellvane::trace::TraceRecord),
                    tellvane::trace::kRingRecords * sizeof(tellvane::trace::TraceRecord) / 1048576.0);
    }

    const char* capture_path = std::getenv("LINE_RATE_CAPTURE");
    if (capture_path && *capture_path) {
        std::string problem;
        if (!tellvane::capture::start_capture(capture_path, problem))
            fail(problem);
        std::printf("capturing into %s: a buffer of %zu KiB\n", capture_path, tellvane::capture::kBufferBytes / 1024);
    }

    if (with_view)
        std::printf("line view: on, beside the dialog (its work is the GUI thread's)\n");

    Dialog dlg;
    if (!dlg.Create(IDD_TELLVANE_DIALOG))
        fail("the dialog could not be created");
    start(dlg);
    idle();
    paced(dlg, peers, paced_seconds);
    flood(dlg, peers, flood_bytes);
    stop(dlg);
    stop_latency(dlg);
    dlg.DestroyWindow();
    if (trace) {
        tellvane::win32::install_call_tracer(nullptr);
        afx::install_framework_tracer(nullptr);
        const bool complete = trace->finish();
        std::printf("\n== trace: %llu lines written, %llu dropped%s%s\n",
                    static_cast<unsigned long long>(trace->lines_written()),
                    static_cast<unsigned long long>(trace->lines_dropped()),
                    complete ? "" : "; writing failed: ", trace->write_problem().c_str());
    }
    if (capture_path && *capture_path) {
        tellvane::capture::finish_capture();
        std::error_code error;
        std::printf("\n== capture: %s holds %ju bytes\n", capture_path,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(capture_path, error)));
    }
    std::fflush(stdout);
    return 0;
}
