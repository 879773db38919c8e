// The trace of one scripted reception on a pseudo-terminal (Start, two bytes, Stop, OK): every
// step of the overlapped pattern is there, in order, on the thread that took it.
#include <QWidget>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_harness.h"
#include "trace_writer.h"

namespace {

using dialog_test::DialogTest;
using namespace tellvane;

// Passes everything on to the trace and counts the waits the receiver left pending, so that the
// script sends each byte only once the receiver sleeps in its wait, as a line's bytes would find it.
class PendingWaits final : public win32::CallTracer {
public:
    // Keeps only a reference, so the writer must outlive this object and its time as the installed
    // tracer.
    explicit PendingWaits(trace::TraceWriter& writer) : writer_(writer) {}

    void call_returned(const win32::TracedCall& call) override
    {
        // Passed on before the count goes up: the test sends a byte as soon as it sees the count,
        // and the trace must have been told of the pending wait before that byte's own lines.
        writer_.call_returned(call);
        // A wait that ends at once returns TRUE and is not counted, since the receiver does not
        // sleep in it.
        if (call.function == win32::TracedFunction::WaitCommEvent && !call.result && call.error == ERROR_IO_PENDING)
            pending_.fetch_add(1);
    }
    void driver_step(const win32::DriverStep& step) override { writer_.driver_step(step); }

    int count() const { return pending_.load(); }

private:
    trace::TraceWriter& writer_;
    // Raised on the thread that made the call and polled by the test's own thread, hence atomic.
    std::atomic<int> pending_{0};
};

std::string TracePath()
{
    return ::testing::TempDir() + "reception.trace";
}

// getline drops the newline, so the patterns and the closing line are compared without it.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Step {
    // Also goes into the pattern as a regular expression, which lets one step accept either of two
    // threads.
    const char* thread;
    const char* call;  // a regular expression for the part after the thread column
};

// The device's own work is done by whichever thread watches it: the receiver while it sleeps in
// GetOverlappedResult on its pending wait, else the device's monitor.
constexpr const char* kDeviceWork = "(receiver|driver)";

// The steps as they must follow each other; other lines may come between them.
// clang-format off
const Step kReception[] = {
    {"ui",       R"(WM_COMMAND\(BN_CLICKED, IDC_START\))"},
    {"ui",       R"(CreateFileA\("COM1", GENERIC_READ \| GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH \| FILE_FLAG_OVERLAPPED \| FILE_ATTRIBUTE_NORMAL, NULL\) -> h\d+)"},
    {"ui",       R"(CreateEventA\(NULL, TRUE, FALSE, NULL\) -> h\d+)"},
    {"ui",       R"(SetCommMask\(h\d+, EV_RXCHAR\) -> TRUE)"},
    {"ui",       R"(GetCommState\(h\d+, &dcb\) -> TRUE; \{BaudRate=)"},
    {"ui",       R"(SetCommTimeouts\(h\d+, \{ReadIntervalTimeout=100 ReadTotalTimeoutMultiplier=2 ReadTotalTimeoutConstant=5 WriteTotalTimeoutMultiplier=0 WriteTotalTimeoutConstant=0\}\) -> TRUE)"},
    {"ui",       R"(SetCommState\(h\d+, \{BaudRate=9600 ByteSize=8 Parity=NOPARITY StopBits=ONESTOPBIT\}\) -> TRUE)"},
    {"ui",       R"(PurgeComm\(h\d+, PURGE_TXABORT \| PURGE_RXABORT \| PURGE_TXCLEAR \| PURGE_RXCLEAR\) -> TRUE)"},
    {"ui",       R"(SetupComm\(h\d+, 8192, 8192\) -> TRUE)"},
    {"ui",       R"(AfxBeginThread\(.*CREATE_SUSPENDED, NULL\) -> thread \d+, m_hThread h\d+)"},
    {"ui",       R"(CWinThread::ResumeThread\(h\d+\) -> 1)"},
    {"receiver", R"(SendMessage\(IDC_STATUS, WM_SETTEXT, "Start worker Thread"\) -> 1)"},
    {"receiver", R"(SetCommMask\(h\d+, EV_RXCHAR\) -> TRUE)"},
    {"receiver", R"(WaitCommEvent\(h\d+, &mask, &ov\[h\d+\]\) -> FALSE, ERROR_IO_PENDING \(997\))"},
    {kDeviceWork, R"(\[device\] input queued 1: 41)"},
    {kDeviceWork, R"(\[device\] wait &ov\[h\d+\] ended -> mask EV_RXCHAR)"},
    {"receiver", R"(GetOverlappedResult\(h\d+, &ov\[h\d+\], &count, TRUE\) -> TRUE)"},
    {"receiver", R"(ClearCommError\(h\d+, &errors, &stat\) -> TRUE; errors 0, cbInQue 1)"},
    {"receiver", R"(ReadFile\(h\d+, buffer, 1, &read, &ov\[h\d+\]\) -> TRUE; read 1: 41)"},
    {"receiver", R"(SendMessage\(IDC_STATUS, WM_SETTEXT, "InChar = 41"\) -> 1)"},
    {"receiver", R"(ClearCommError\(h\d+, &errors, &stat\) -> TRUE; errors 0, cbInQue 0)"},
    {"receiver", R"(WaitCommEvent\(h\d+, &mask, &ov\[h\d+\]\) -> FALSE, ERROR_IO_PENDING \(997\))"},
    {kDeviceWork, R"(\[device\] input queued 1: 42)"},
    {"receiver", R"(ReadFile\(h\d+, buffer, 1, &read, &ov\[h\d+\]\) -> TRUE; read 1: 42)"},
    {"receiver", R"(SendMessage\(IDC_STATUS, WM_SETTEXT, "InChar = 42"\) -> 1)"},
    {"receiver", R"(WaitCommEvent\(h\d+, &mask, &ov\[h\d+\]\) -> FALSE, ERROR_IO_PENDING \(997\))"},
    {"ui",       R"(WM_COMMAND\(BN_CLICKED, IDC_STOP\))"},
    {"ui",       R"(SetEvent\(h\d+\) -> TRUE)"},
    {"receiver", R"(GetOverlappedResult\(h\d+, &ov\[h\d+\], &count, TRUE\) -> FALSE, ERROR_IO_INCOMPLETE \(996\))"},
    {"receiver", R"(PostMessage\(dialog, WM_RECEIVER_ENDED, 0, 0\) -> TRUE)"},
    {"ui",       R"(WaitForSingleObject\(h\d+, INFINITE\) -> WAIT_OBJECT_0)"},
    {"ui",       R"(GetExitCodeThread\(h\d+, &code\) -> TRUE; code 0)"},
    {"ui",       R"(CloseHandle\(h\d+\) -> TRUE)"},
    {"ui",       R"(\[device\] wait &ov(\[h\d+\])? ended -> ERROR_OPERATION_ABORTED \(995\))"},
    {"ui",       R"(CloseHandle\(h\d+\) -> TRUE)"},
    {"ui",       R"(WM_COMMAND\(BN_CLICKED, IDOK\))"},
    {"ui",       R"(EndDialog\(IDOK\))"},
};
// clang-format on

using ReceptionTraceTest = DialogTest;

// Runs the whole script with the tracers in place, then walks through the finished file once,
// looking for each step of kReception after the line that matched the step before it.
TEST_F(ReceptionTraceTest, HoldsTheWholeOverlappedSequenceInOrderOnTheRightThreads)
{
    const std::string path = TracePath();
    std::string problem;
    std::optional<int> fd = trace::open_trace_file(path, problem);
    ASSERT_TRUE(fd) << problem;
    trace::TraceWriter writer(*fd, true,
                              {{{IDC_STATUS, "IDC_STATUS"}, {IDC_START, "IDC_START"}, {IDC_STOP, "IDC_STOP"}},
                               {{WM_RECEIVER_ENDED, "WM_RECEIVER_ENDED"}}});
    PendingWaits waits(writer);
    // Win32 calls and driver steps pass through the counter, while the framework's steps go
    // straight to the writer; both end up in the same trace.
    win32::install_call_tracer(&waits);
    afx::install_framework_tracer(&writer);
    // Taken out again however the test ends, before the tracers go.
    struct Uninstall {
        // `uninstall` is declared after the writer and the counter, so it is destroyed before
        // them, also when an ASSERT leaves the test early.
        ~Uninstall()
        {
            win32::install_call_tracer(nullptr);
            afx::install_framework_tracer(nullptr);
        }
    } uninstall;

    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    // The script meets three pending waits: the first is ended by 0x41, the second by 0x42, the
    // third by Stop. Each count is awaited before the next action, since a byte sent too early
    // could let WaitCommEvent succeed at once and the expected ERROR_IO_PENDING line would be
    // absent.
    ASSERT_TRUE(gui_support::wait_until([&] { return waits.count() == 1; })) << "the receiver never armed its wait";
    Line().send(std::vector<std::uint8_t>{0x41});
    // The status text shows that the receiver has read the byte and reported it, but not that it
    // waits again; the next count shows that.
    ASSERT_TRUE(WaitForStatus("InChar = 41"));
    ASSERT_TRUE(gui_support::wait_until([&] { return waits.count() == 2; })) << "the wait was not armed again";
    Line().send(std::vector<std::uint8_t>{0x42});
    ASSERT_TRUE(WaitForStatus("InChar = 42"));
    // Stop must find a wait in progress, because the expected steps include the
    // GetOverlappedResult that fails with ERROR_IO_INCOMPLETE.
    ASSERT_TRUE(gui_support::wait_until([&] { return waits.count() == 3; })) << "the wait was not armed again";
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
    Click(Dlg().m_btnOk);
    ASSERT_EQ(EndCode(), IDOK);

    // Taken out before finish, so that no further call is told to a writer that is closing its
    // file. The guard's second removal merely sets null again.
    win32::install_call_tracer(nullptr);
    afx::install_framework_tracer(nullptr);
    ASSERT_TRUE(writer.finish()) << writer.write_problem();
    // Checked before the steps, so that a line lost for want of room is not mistaken only for a
    // step that did not happen.
    EXPECT_EQ(writer.lines_dropped(), 0u);

    const std::vector<std::string> lines = Lines(path);
    // The whole trace as one text, shown when a step is not found.
    std::ostringstream all;
    for (const std::string& line : lines)
        all << line << "\n";
    // Only moves forward. A pattern that occurs several times, such as the pending WaitCommEvent,
    // therefore needs a fresh line for each occurrence, and a step that came too early does not
    // count.
    std::size_t at = 0;
    for (const Step& step : kReception) {
        // For the thread "ui" this gives "^ *\d+  ui *  " and then the call: the right-aligned
        // time, two spaces, the padded thread name and at least two spaces. The end is left open,
        // so a step may give just the beginning of a call, as the one for GetCommState does.
        const std::regex wanted(std::string(R"(^ *\d+  )") + step.thread + " *  " + step.call);
        while (at < lines.size() && !std::regex_search(lines[at], wanted))
            ++at;
        ASSERT_LT(at, lines.size()) << "no line for [" << step.thread << "] " << step.call
                                    << " after the steps before it; the trace:\n"
                                    << all.str();
        // Steps past the matched line, so that it cannot serve the next step as well.
        ++at;
    }
    // The closing line is not matched by the loop; it must be the very last one and agree with the
    // writer's own count.
    EXPECT_EQ(lines.back(), "# end of trace: " + std::to_string(writer.lines_written()) + " lines, 0 dropped");
}

}  // namespace
