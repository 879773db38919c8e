// The trace's parts without a program around them: how each call reads, the bounded ring, the
// option, the file it may write, and that every line is written or counted as dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/argument_vector.h"
#include "afx/constants.h"
#include "trace_option.h"
#include "trace_render.h"
#include "trace_writer.h"

namespace {

using namespace tellvane;
using namespace tellvane::trace;
using win32::TracedCall;
using win32::TracedFunction;

// A handle whose short id is `id`, as the handle table makes them.
HANDLE Handle(unsigned id)
{
    // Bit 24 is set and the id starts at bit 2, so id 1 gives 0x1000004 and id 4 gives 0x1000010.
    // The expected texts show them as h1 and h4.
    return reinterpret_cast<HANDLE>((std::uintptr_t{1} << 24) | (std::uintptr_t{id} << 2));
}

// WM_USER + 1 has a name here and WM_USER + 7 has none, which lets the table below check both the
// named form and the WM_USER+7 (0x0407) form.
const ProgramNames kNames{{{1000, "IDC_STATUS"}, {1001, "IDC_START"}}, {{WM_USER + 1, "WM_RECEIVER_ENDED"}}};

// One row of the table. The record is a function, so it is built when the test loops over the rows
// and not while the globals are being set up.
struct Rendering {
    const char* what;
    std::function<TraceRecord()> record;
    const char* expected;
};

// Starts each call on h1 and then lets fill set or replace what the row needs; rows that open a
// file or make an event put the handle back to null. Pointers set by fill must stay valid until
// record_of has returned; the rows point at globals and literals, which do.
TraceRecord Call(TracedFunction function, std::uint64_t result, DWORD error,
                 const std::function<void(TracedCall&)>& fill = nullptr)
{
    TracedCall call{function, Handle(1), result, error};
    if (fill)
        fill(call);
    return record_of(call);
}

// Unlike Call, this runs fill without asking whether there is one: an empty std::function would
// throw std::bad_function_call, so each row has to pass something.
TraceRecord Step(afx::TracedStep what, const std::function<void(afx::TracedFrameworkStep&)>& fill)
{
    afx::TracedFrameworkStep step{what};
    fill(step);
    return record_of(step);
}

// The event is h4, so rows that point at this record expect &ov[h4]; a ReadFile row that sets no
// OVERLAPPED expects a bare &ov.
OVERLAPPED g_wait_record{.hEvent = Handle(4)};

// A driver step on the wait's record, whose event the writer knows from the call that armed it.
TraceRecord Driver(win32::DriverStep step)
{
    step.overlapped = &g_wait_record;
    TraceRecord record = record_of(step);
    record.event = 4;
    return record;
}
DCB g_dcb{.BaudRate = 115200, .ByteSize = 7, .Parity = EVENPARITY, .StopBits = TWOSTOPBITS};
COMSTAT g_stat{.cbInQue = 3};
// Written as frame, then overrun, but expected as CE_OVERRUN | CE_FRAME: the names stand by rising
// bit value, 0x2 before 0x8. The purge row has the same order, PURGE_TXCLEAR (0x4) before
// PURGE_RXCLEAR (0x8).
DWORD g_line_errors = CE_FRAME | CE_OVERRUN;
// A letter, a newline, a zero and 0xff: the zero must not end the dump, and 0xff must print as ff
// and not as a sign-extended number. Rows pass the length beside the pointer, and some show the
// first two bytes only.
const std::uint8_t kBytes[] = {0x41, 0x0a, 0x00, 0xff};
const std::vector<std::uint8_t> kManyBytes(100, 0x55);

// clang-format off
const Rendering kRenderings[] = {
    {"a wait that went pending", [] { return Call(TracedFunction::WaitCommEvent, FALSE, ERROR_IO_PENDING, [](TracedCall& c) { c.overlapped = &g_wait_record; }); },
     "WaitCommEvent(h1, &mask, &ov[h4]) -> FALSE, ERROR_IO_PENDING (997)"},
    {"a wait that ended at once", [] { return Call(TracedFunction::WaitCommEvent, TRUE, 0, [](TracedCall& c) { c.overlapped = &g_wait_record; c.values[0] = EV_RXCHAR; }); },
     "WaitCommEvent(h1, &mask, &ov[h4]) -> TRUE; mask EV_RXCHAR"},
    {"a completion wait woken by SetEvent", [] { return Call(TracedFunction::GetOverlappedResult, FALSE, ERROR_IO_INCOMPLETE, [](TracedCall& c) { c.overlapped = &g_wait_record; c.values[0] = TRUE; }); },
     "GetOverlappedResult(h1, &ov[h4], &count, TRUE) -> FALSE, ERROR_IO_INCOMPLETE (996)"},
    {"purge flags by name", [] { return Call(TracedFunction::PurgeComm, TRUE, 0, [](TracedCall& c) { c.values[0] = PURGE_RXCLEAR | PURGE_TXCLEAR; }); },
     "PurgeComm(h1, PURGE_TXCLEAR | PURGE_RXCLEAR) -> TRUE"},
    {"the DCB's line settings", [] { return Call(TracedFunction::SetCommState, TRUE, 0, [](TracedCall& c) { c.dcb = &g_dcb; }); },
     "SetCommState(h1, {BaudRate=115200 ByteSize=7 Parity=EVENPARITY StopBits=TWOSTOPBITS}) -> TRUE"},
    {"line errors by name and the queue", [] { return Call(TracedFunction::ClearCommError, TRUE, 0, [](TracedCall& c) { c.errors = &g_line_errors; c.stat = &g_stat; }); },
     "ClearCommError(h1, &errors, &stat) -> TRUE; errors CE_OVERRUN | CE_FRAME, cbInQue 3"},
    {"a failed status query shows no made-up queue", [] { return Call(TracedFunction::ClearCommError, FALSE, ERROR_INVALID_HANDLE); },
     "ClearCommError(h1, &errors, &stat) -> FALSE, ERROR_INVALID_HANDLE (6)"},
    {"the bytes a read took, in hex", [] { return Call(TracedFunction::ReadFile, TRUE, 0, [](TracedCall& c) { c.values[0] = 4; c.values[1] = 4; c.data = kBytes; c.data_length = 4; c.overlapped = &g_wait_record; }); },
     "ReadFile(h1, buffer, 4, &read, &ov[h4]) -> TRUE; read 4: 41 0a 00 ff"},
    {"a long read is cut and says so", [] { return Call(TracedFunction::ReadFile, TRUE, 0, [](TracedCall& c) { c.values[0] = 100; c.values[1] = 100; c.data = kManyBytes.data(); c.data_length = 100; }); },
     "ReadFile(h1, buffer, 100, &read, &ov) -> TRUE; read 100: 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 ..."},
    {"an open that failed", [] { return Call(TracedFunction::CreateFileA, reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE), ERROR_FILE_NOT_FOUND, [](TracedCall& c) { c.handle = nullptr; c.name = "COM9"; c.values[0] = GENERIC_READ; c.values[2] = OPEN_EXISTING; c.values[3] = FILE_FLAG_OVERLAPPED; }); },
     "CreateFileA(\"COM9\", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL) -> INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND (2)"},
    {"an open in an unusable port directory", [] { return Call(TracedFunction::CreateFileA, reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE), ERROR_PATH_NOT_FOUND, [](TracedCall& c) { c.handle = nullptr; c.name = "COM1"; c.values[0] = GENERIC_READ; c.values[2] = OPEN_EXISTING; }); },
     "CreateFileA(\"COM1\", GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL) -> INVALID_HANDLE_VALUE, ERROR_PATH_NOT_FOUND (3)"},
    {"an event not made for want of descriptors", [] { return Call(TracedFunction::CreateEventA, 0, ERROR_TOO_MANY_OPEN_FILES, [](TracedCall& c) { c.handle = nullptr; c.values[0] = TRUE; }); },
     "CreateEventA(NULL, TRUE, FALSE, NULL) -> NULL, ERROR_TOO_MANY_OPEN_FILES (4)"},
    {"an event made", [] { return Call(TracedFunction::CreateEventA, reinterpret_cast<std::uintptr_t>(Handle(7)), 0, [](TracedCall& c) { c.handle = nullptr; c.values[0] = TRUE; }); },
     "CreateEventA(NULL, TRUE, FALSE, NULL) -> h7"},
    {"a thread still running", [] { return Call(TracedFunction::GetExitCodeThread, TRUE, 0, [](TracedCall& c) { c.values[0] = STILL_ACTIVE; }); },
     "GetExitCodeThread(h1, &code) -> TRUE; code STILL_ACTIVE (259)"},
    {"a wait without end", [] { return Call(TracedFunction::WaitForSingleObject, WAIT_OBJECT_0, 0, [](TracedCall& c) { c.values[0] = INFINITE; }); },
     "WaitForSingleObject(h1, INFINITE) -> WAIT_OBJECT_0"},
    {"a closed handle closed again", [] { return Call(TracedFunction::CloseHandle, FALSE, ERROR_INVALID_HANDLE); },
     "CloseHandle(h1) -> FALSE, ERROR_INVALID_HANDLE (6)"},
    {"an error without a name keeps its number", [] { return Call(TracedFunction::SetEvent, FALSE, 1234); },
     "SetEvent(h1) -> FALSE, error 1234"},
    {"event bits without a name in hex", [] { return Call(TracedFunction::SetCommMask, TRUE, 0, [](TracedCall& c) { c.values[0] = EV_RXCHAR | 0x8000; }); },
     "SetCommMask(h1, EV_RXCHAR | 0x8000) -> TRUE"},
    {"the driver ends a wait", [] { return Driver({.action = win32::DriverAction::WaitCompleted, .mask = EV_RXCHAR}); },
     "[device] wait &ov[h4] ended -> mask EV_RXCHAR"},
    {"closing ends a pending wait", [] { return Driver({.action = win32::DriverAction::WaitCompleted, .error = ERROR_OPERATION_ABORTED}); },
     "[device] wait &ov[h4] ended -> ERROR_OPERATION_ABORTED (995)"},
    {"the driver ends a read", [] { return Driver({.action = win32::DriverAction::ReadCompleted, .data = kBytes, .data_length = 2}); },
     "[device] read &ov[h4] ended -> read 2: 41 0a"},
    {"closing ends a pending read", [] { return Driver({.action = win32::DriverAction::ReadCompleted, .error = ERROR_OPERATION_ABORTED}); },
     "[device] read &ov[h4] ended -> ERROR_OPERATION_ABORTED (995); read 0"},
    {"bytes from the line", [] { return record_of(win32::DriverStep{.action = win32::DriverAction::InputQueued, .data = kBytes, .data_length = 2}); },
     "[device] input queued 2: 41 0a"},
    {"a text sent across threads, escaped", [] { return Step(afx::TracedStep::TextSent, [](auto& s) { s.window_id = 1000; s.message = WM_SETTEXT; s.text = "say \"hi\"\n"; s.result = TRUE; }); },
     "SendMessage(IDC_STATUS, WM_SETTEXT, \"say \\\"hi\\\"\\x0a\") -> 1"},
    {"the program's own message by its name", [] { return Step(afx::TracedStep::MessagePosted, [](auto& s) { s.message = WM_USER + 1; s.result = TRUE; }); },
     "PostMessage(dialog, WM_RECEIVER_ENDED, 0, 0) -> TRUE"},
    {"a message nobody named", [] { return Step(afx::TracedStep::MessagePosted, [](auto& s) { s.message = WM_USER + 7; s.result = FALSE; }); },
     "PostMessage(dialog, WM_USER+7 (0x0407), 0, 0) -> FALSE"},
    {"a button's command", [] { return Step(afx::TracedStep::Command, [](auto& s) { s.message = WM_COMMAND; s.wparam = MAKEWPARAM(1001, BN_CLICKED); }); },
     "WM_COMMAND(BN_CLICKED, IDC_START)"},
    {"a message box", [] { return Step(afx::TracedStep::MessageBox, [](auto& s) { s.text = "Could not open Com Port 3"; s.caption = "ERROR"; s.result = IDOK; }); },
     "MessageBox(\"Could not open Com Port 3\", \"ERROR\", MB_OK) -> IDOK"},
    {"the receiver begun", [] { return Step(afx::TracedStep::ThreadCreated, [](auto& s) { s.thread_id = 5; s.thread = Handle(9); s.flags = CREATE_SUSPENDED; }); },
     "AfxBeginThread(proc, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, NULL) -> thread 5, m_hThread h9"},
    {"the dialog's end", [] { return Step(afx::TracedStep::DialogEnded, [](auto& s) { s.result = IDCANCEL; }); },
     "EndDialog(IDCANCEL)"},
};
// clang-format on

TEST(TraceRendering, EachCallReadsInWin32Words)
{
    for (const Rendering& rendering : kRenderings)
        EXPECT_EQ(render_call(rendering.record(), kNames), rendering.expected) << rendering.what;
}

TEST(TraceRendering, LinesKeepFixedColumns)
{
    // The time is right-aligned in ten columns and the thread's name padded to eight, with two
    // blanks after each. 1234 gets six leading blanks and 98765432 gets two; ui gets six blanks of
    // padding and receiver, at eight letters, gets none.
    TraceRecord record = Call(TracedFunction::Sleep, 0, 0);
    record.time_us = 1234;
    EXPECT_EQ(render_line(record, "ui", kNames), "      1234  ui        Sleep(0)");
    record.time_us = 98765432;
    EXPECT_EQ(render_line(record, "receiver", kNames), "  98765432  receiver  Sleep(0)");
}

TEST(TraceRing, KeepsWhatFitsAndCountsTheRestAsDropped)
{
    // Room for three records, five pushed: 0, 1 and 2 stay, 3 and 4 are turned away. A full ring
    // refuses the newest and leaves those it holds alone. With one thread here, a push that waited
    // for room would never return.
    TraceRing ring(3);
    for (DWORD i = 0; i < 5; ++i) {
        TraceRecord record;
        record.values[0] = i;
        ring.push(record);
    }
    TraceRing::Batch batch;
    ring.take(batch);
    ASSERT_EQ(batch.records.size(), 3u);
    EXPECT_EQ(batch.records.front().values[0], 0u) << "the oldest come first";
    EXPECT_EQ(batch.records.back().values[0], 2u);
    // The two lost records came after the ones in this batch, so a writer that prints the records
    // first and then the count puts the gap in its place.
    EXPECT_EQ(batch.dropped_after, 2u);

    TraceRecord later;
    later.values[0] = 9;
    ring.push(later);
    // Closed with a record still inside. The first take() after it hands over the record with
    // closed unset, and the next one reports closed; a loop that stops at closed thus loses
    // nothing.
    ring.close();
    ring.take(batch);
    ASSERT_EQ(batch.records.size(), 1u) << "room again once the writer took the batch";
    EXPECT_EQ(batch.dropped_after, 0u);
    EXPECT_FALSE(batch.closed) << "what was left comes before the end";
    ring.take(batch);
    EXPECT_TRUE(batch.closed);
}

// given says whether an option comes back, refused whether the problem text is set, and the two
// are separate: --trace= is both given and refused. left is the command line that remains for the
// rest of the program.
struct OptionCase {
    std::vector<std::string> arguments;
    bool given;
    std::string path;
    std::vector<std::string> left;
    bool refused;
};

// The rows fix the rules of the parse: the last --trace wins (a, then b, gives b), a longer word
// such as --tracer is left alone, and a --trace after -- is not taken. What remains keeps its
// order, as with --help standing before --trace.
TEST(TraceOption, IsTakenOutOfTheArguments)
{
    // clang-format off
    const OptionCase cases[] = {
        {{"tellvane"},                                false, "",         {"tellvane"},                   false},
        {{"tellvane", "--trace"},                     true,  "",         {"tellvane"},                   false},
        {{"tellvane", "--trace=/tmp/t.log"},          true,  "/tmp/t.log", {"tellvane"},                 false},
        {{"tellvane", "--trace=a", "--trace=b"},      true,  "b",        {"tellvane"},                   false},
        {{"tellvane", "--help", "--trace"},           true,  "",         {"tellvane", "--help"},         false},
        {{"tellvane", "--tracer"},                    false, "",         {"tellvane", "--tracer"},       false},
        {{"tellvane", "--", "--trace"},               false, "",         {"tellvane", "--", "--trace"},  false},
        {{"tellvane", "--trace="},                    true,  "",         {"tellvane"},                   true},
    };
    // clang-format on
    for (const OptionCase& c : cases) {
        // Made anew for each row, because take_trace_option changes argc and argv in place.
        test_support::ArgumentVector arguments(c.arguments);
        std::string problem;
        std::optional<TraceOption> option = take_trace_option(arguments.argc, arguments.argv(), problem);
        const std::string shown = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(option.has_value(), c.given) << shown;
        if (option && c.given) {
            EXPECT_EQ(option->path, c.path) << shown;
        }
        EXPECT_EQ(!problem.empty(), c.refused) << shown << ": " << problem;
        EXPECT_EQ(arguments.left(), c.left) << shown;
        EXPECT_TRUE(arguments.ends_at_argc()) << shown;
    }
}

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep apart runs that go on at the same time, such as a parallel
        // ctest, since each test removes its whole directory at the end.
        dir_ =
            std::filesystem::temp_directory_path() / ("trace_file_test_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string At(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(TraceFileTest, ARegularFileIsTakenAndEmptied)
{
    {
        // The stream is a temporary, closed and flushed at the semicolon, so the old text is on
        // file before the open below.
        std::ofstream(At("old.trace")) << "an older trace\n";
    }
    std::string problem;
    std::optional<int> fd = open_trace_file(At("old.trace"), problem);
    ASSERT_TRUE(fd) << problem;
    ::close(*fd);
    EXPECT_EQ(std::filesystem::file_size(At("old.trace")), 0u);
}

TEST_F(TraceFileTest, WhatIsNotAPlainFileOfItsOwnIsRefusedWithTheReason)
{
    {
        std::ofstream(At("target")) << "keep me\n";
    }
    std::filesystem::create_symlink(At("target"), At("link"));
    // Opening a FIFO for writing with no reader blocks, or fails with ENXIO under O_NONBLOCK, so
    // this row also checks that the refusal comes back and does not hang.
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(At("dir"));
    struct Refusal {
        std::string path;
        const char* reason;
    };
    // The link's target is a plain file that would be accepted under its own name; it is the link
    // that must be refused. The last row names a file below a directory that was not made.
    const Refusal refusals[] = {
        {At("link"), "symbolic link"},
        {At("fifo"), "not a regular file"},
        {At("dir"), "directory"},
        {At("missing/t.trace"), "its directory does not exist"},
    };
    for (const Refusal& refusal : refusals) {
        std::string problem;
        std::optional<int> fd = open_trace_file(refusal.path, problem);
        EXPECT_FALSE(fd) << refusal.path;
        if (fd)
            ::close(*fd);
        EXPECT_NE(problem.find(refusal.path), std::string::npos) << problem;
        EXPECT_NE(problem.find(refusal.reason), std::string::npos) << problem;
    }
    // A link followed before it was refused could have emptied the target, as the test above shows
    // for a plain file.
    std::ifstream target(At("target"));
    std::string kept;
    std::getline(target, kept);
    EXPECT_EQ(kept, "keep me") << "the file behind the link must stay untouched";
}

// Whatever the writer keeps up with, each line told is either in the file or counted in the
// "dropped here" lines, and the closing line adds them up.
TEST_F(TraceFileTest, EveryLineIsWrittenOrCountedAsDropped)
{
    constexpr int kThreads = 3;
    constexpr int kPerThread = 20000;
    std::string problem;
    std::optional<int> fd = open_trace_file(At("busy.trace"), problem);
    ASSERT_TRUE(fd) << problem;
    TraceWriter writer(*fd, true, kNames, 64);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                writer.call_returned(TracedCall{TracedFunction::Sleep});
        });
    // All callers are joined before finish(), so no line is told after the closing totals are
    // made.
    for (std::thread& caller : callers)
        caller.join();
    ASSERT_TRUE(writer.finish()) << writer.write_problem();

    std::ifstream in(At("busy.trace"));
    std::uint64_t written = 0;
    std::uint64_t said_dropped = 0;
    std::string last;
    // Anchored at the # so that it reads only the writer's own notes. The closing line, which
    // starts with "# end of trace", matches neither test and is counted in neither sum.
    const std::regex dropped_line(R"(^# (\d+) lines dropped here: )");
    // last is set in the loop's step, after the body, and not when getline fails, so it ends up as
    // the final line of the file.
    for (std::string line; std::getline(in, line); last = line) {
        std::smatch match;
        if (line.find("Sleep(0)") != std::string::npos)
            ++written;
        else if (std::regex_search(line, match, dropped_line))
            said_dropped += std::stoull(match[1]);
    }
    // Both sums are counted from the file itself; the checks below then hold the writer's own
    // counters to them. With 59000 of the 60000 lines in the file, the notes must add up to 1000.
    EXPECT_EQ(written + said_dropped, std::uint64_t{kThreads} * kPerThread);
    EXPECT_EQ(writer.lines_written(), written);
    EXPECT_EQ(writer.lines_dropped(), said_dropped);
    EXPECT_EQ(last,
              "# end of trace: " + std::to_string(written) + " lines, " + std::to_string(said_dropped) + " dropped");
}

// A reader that left or a full disk stops the writing for good: said once, with the lines that
// made it, and the callers go on telling without ever waiting.
TEST(TraceWriterStop, AFailedWriteStopsTheTraceOnceAndTheCallersGoOn)
{
    // As the program does while its window is open.
    struct IgnorePipeSignal {
        // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
        // Ignored, the write fails with EPIPE instead and the writer can report it. The old
        // handler comes back when ignore leaves scope, also after a failed ASSERT, which returns
        // early.
        IgnorePipeSignal() { previous = std::signal(SIGPIPE, SIG_IGN); }
        ~IgnorePipeSignal() { std::signal(SIGPIPE, previous); }
        void (*previous)(int);
    } ignore;

    struct Target {
        const char* what;
        std::function<int()> open;  // the descriptor the writer is given, ready to fail
        const char* problem;
    };
    // Both descriptors open well and fail at the write: the pipe with EPIPE because its reading
    // end is closed at once, /dev/full with ENOSPC.
    const Target targets[] = {
        {"a pipe whose reader left",
         [] {
             int ends[2];
             EXPECT_EQ(::pipe(ends), 0);
             ::close(ends[0]);
             return ends[1];
         },
         "broken pipe"},
        {"a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, "no space left on device"},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        const int fd = target.open();
        ASSERT_GE(fd, 0);
        // The list and its mutex are declared before the writer, so they outlive it: the callback
        // holds references to both.
        std::vector<std::string> said;
        std::mutex said_mutex;
        TraceWriter writer(fd, true, kNames, 64, [&](std::uint64_t lines, const std::string& problem) {
            std::lock_guard lock(said_mutex);
            said.push_back(std::to_string(lines) + ": " + problem);
        });
        // No time is measured; a caller that waited on the stopped writer would show as a loop
        // that never ends.
        for (int i = 0; i < 100000; ++i)
            writer.call_returned(TracedCall{TracedFunction::Sleep});
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(writer.write_problem(), target.problem);
        // One entry and no more: the failure is told once, although 100000 lines were offered. Its
        // 0 is the number of lines that made it, here none, as the very first write fails.
        EXPECT_EQ(said, std::vector<std::string>{"0: " + std::string(target.problem)});
        EXPECT_EQ(writer.lines_on_file(), 0u);
        EXPECT_EQ(writer.lines_written() + writer.lines_dropped(), 100000u) << "every line told is accounted for";
    }
}

}  // namespace
