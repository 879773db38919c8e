// vport's command line: every bad value is refused with a message naming the option and exit
// status 2, before any port is made; the values people use keep working.
#include "options.h"
#include "test_support/port_dir.h"
#include "test_support/watchdog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this; posix_spawn needs it to hand the environment on.
extern char** environ;

namespace {

struct Finished {
    int status = -1;  // exit status; -1 when killed or still running at the deadline
    bool timed_out = false;
    std::string errors;  // standard error
};

// Runs vport with `args`, its standard error on a pipe; one still running after `deadline` (an
// argument wrongly accepted, so it feeds for ever) is killed and reported.
Finished run_vport(std::vector<std::string> args, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    // Close-on-exec keeps the two original descriptors out of vport. The copy made on its standard
    // error by adddup2 does not inherit the flag and stays open.
    int err[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // An empty standard input means that a source reading it ends at once and never waits for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Inserted before any pointers are taken, since inserting moves the strings that argv will
    // point into.
    args.insert(args.begin(), VPORT_PATH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, VPORT_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Without this the parent would hold a write end itself and the read loop below would never
    // see end of file.
    close(err[1]);

    Finished finished;
    // A pidfd becomes readable when the process exits, which lets poll wait for the exit with a
    // time limit and without a SIGCHLD handler.
    int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd exited{pid_fd, POLLIN, 0};
    // poll gives 1 only if the child exited in time. Zero (deadline passed), an error, or having
    // no pidfd all count as timed out, and the kill makes sure that waitpid below returns.
    if (pid_fd < 0 || poll(&exited, 1, static_cast<int>(deadline.count())) != 1) {
        finished.timed_out = true;
        kill(pid, SIGKILL);
    }
    if (pid_fd >= 0)
        close(pid_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed by itself leaves status at -1 with timed_out false, so the two failures
    // can be told apart.
    if (!finished.timed_out && WIFEXITED(status))
        finished.status = WEXITSTATUS(status);
    // The child is gone, so its end of the pipe is closed and this read ends.
    char buffer[512];
    // Reading starts only after the exit, so the child's messages have to fit in the pipe's
    // buffer; a child blocked on a full pipe would run into the deadline.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        finished.errors.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    return finished;
}

struct Refusal {
    std::vector<std::string> args;
    const char* named;  // the option the message must name
};

// Opening a directory read-only succeeds, so this row reaches a later check than the nonexistent
// path does.
const char* const kDirectory = "/";

// Several rows sit just past a limit: 9007199254740993 is 2^53 + 1, the first whole number a
// double cannot hold; 18446744073709551616 is 2^64 and would wrap to 0 in 64 bits; 4294967297 is
// 2^32 + 1 and would become port 1 if cut to 32 bits. Others are valid values in a wrong
// combination, such as --count with --hex, or two sources at once.
const Refusal kRefusals[] = {
    {{"--rate", "inf"}, "--rate"},
    {{"--rate", "1e308"}, "--rate"},
    {{"--rate", "nan"}, "--rate"},
    {{"--rate", "-1"}, "--rate"},
    {{"--rate", "0"}, "--rate"},
    {{"--rate", "20000000"}, "--rate"},
    {{"--rate", "0.0001"}, "--rate"},
    {{"--rate", "1e3"}, "--rate"},
    {{"--rate", " 5"}, "--rate"},
    {{"--rate", "5."}, "--rate"},
    {{"--rate", ".5"}, "--rate"},
    {{"--rate", "0x10"}, "--rate"},
    {{"--rate", ""}, "--rate"},
    {{"--rate"}, "--rate"},
    {{"--flood", "--count", "0.5"}, "--count"},
    {{"--flood", "--count", "1e30"}, "--count"},
    {{"--flood", "--count", "18446744073709551615"}, "--count"},
    {{"--flood", "--count", "18446744073709551616"}, "--count"},
    {{"--flood", "--count", "9007199254740993"}, "--count"},
    {{"--flood", "--count", "0"}, "--count"},
    {{"--flood", "--count", "-3"}, "--count"},
    {{"--flood", "--count", "+3"}, "--count"},
    {{"--flood", "--count", "3 "}, "--count"},
    {{"--hex", "41", "--count", "3"}, "--count"},
    {{"--demo", "--demo-rate", "inf"}, "--demo-rate"},
    {{"--rate", "5", "--demo-rate", "2"}, "--demo-rate"},
    {{"--port", "1e2"}, "--port"},
    {{"--port", "0"}, "--port"},
    {{"--port", "256"}, "--port"},
    {{"--port", "2.0"}, "--port"},
    {{"--port", "-1"}, "--port"},
    {{"--port", "0x2"}, "--port"},
    {{"--port", "4294967297"}, "--port"},
    {{"--port", ""}, "--port"},
    {{"--file", kDirectory}, "--file"},
    {{"--file", "/nonexistent/vport-test-input"}, "--file"},
    {{"--file", ""}, "--file"},
    {{"--hex", ""}, "--hex"},
    {{"--hex", " , "}, "--hex"},
    {{"--hex", "4"}, "--hex"},
    {{"--hex", "4g"}, "--hex"},
    {{"--dir", ""}, "--dir"},
    {{"--stdin", "--demo"}, "--demo"},
    {{"--bogus"}, "--bogus"},
};

TEST(VportOptions, EveryBadValueIsRefusedNamingTheOptionWithStatus2)
{
    test_support::Watchdog watchdog("vport refusing bad arguments", std::chrono::seconds(120));
    test_support::PortDir dir;  // should one be accepted, its link goes here, not to the user's ports
    for (const Refusal& refusal : kRefusals) {
        // The directory and port come first, so a link made by a row that sets neither would be
        // com7 in the temporary directory.
        std::vector<std::string> args{"--dir", dir.path(), "--port", "7"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        std::string shown;
        // The quotes make empty arguments and stray spaces visible in a failure message.
        for (const auto& arg : refusal.args)
            shown += "'" + arg + "' ";
        SCOPED_TRACE(shown);
        Finished run = run_vport(args, std::chrono::seconds(5));
        EXPECT_FALSE(run.timed_out) << "accepted, and fed until killed";
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find(refusal.named), std::string::npos) << run.errors;
        // is_symlink looks at the link itself, so one left dangling by a killed vport would still
        // be found.
        EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/com7"));
    }
}

// The parsed values of accepted command lines, in-process.
std::vector<char*> argv_of(std::vector<std::string>& args)
{
    // The result points into the strings of `args`, which must therefore outlive it and stay
    // unmodified. The name is a literal behind a const_cast and must not be written to.
    std::vector<char*> argv{const_cast<char*>("vport")};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

TEST(VportOptions, ValidValuesKeepWorking)
{
    struct Accepted {
        std::vector<std::string> args;
        vport::Options expected;
    };
    // Starts from default Options, so each row states just the fields its arguments change and the
    // comparison also catches an option that alters something else.
    auto with = [](auto change) {
        vport::Options options;
        change(options);
        return options;
    };
    // clang-format off
    const Accepted accepted[] = {
        {{}, vport::Options{}},
        {{"--port", "255"}, with([](auto& o) { o.port = 255; })},
        {{"--port", "007"}, with([](auto& o) { o.port = 7; })},
        {{"--rate", "11520"}, with([](auto& o) { o.source = vport::SourceKind::Rate; o.rate = 11520; })},
        {{"--rate", "0.5", "--count", "3"},
         with([](auto& o) { o.source = vport::SourceKind::Rate; o.rate = 0.5; o.count = 3; })},
        {{"--rate", "10000000"}, with([](auto& o) { o.source = vport::SourceKind::Rate; o.rate = 1e7; })},
        {{"--rate", "0.001"}, with([](auto& o) { o.source = vport::SourceKind::Rate; o.rate = 0.001; })},
        {{"--flood", "--count", "9007199254740992"},
         with([](auto& o) { o.source = vport::SourceKind::Flood; o.count = std::uint64_t{1} << 53; })},
        {{"--demo"}, with([](auto& o) { o.source = vport::SourceKind::Demo; o.rate = 4; })},
        {{"--demo", "--demo-rate", "100", "--count", "1"},
         with([](auto& o) { o.source = vport::SourceKind::Demo; o.rate = 100; o.count = 1; })},
        {{"--hex", "41 0a,00:FF"},
         with([](auto& o) { o.source = vport::SourceKind::Hex; o.hex = {0x41, 0x0A, 0x00, 0xFF}; })},
        {{"--file", "/dev/null", "--hang-up"},
         with([](auto& o) { o.source = vport::SourceKind::File; o.file = "/dev/null"; o.hang_up = true; })},
        {{"--dir", "/tmp/p", "--stdin", "--print-written"},
         with([](auto& o) { o.directory = "/tmp/p"; o.source = vport::SourceKind::Stdin; o.print_written = true; })},
    };
    // clang-format on
    for (const Accepted& a : accepted) {
        // A copy, because argv needs writable strings and the table is const.
        std::vector<std::string> args = a.args;
        auto argv = argv_of(args);
        SCOPED_TRACE(testing::PrintToString(a.args));
        vport::Options parsed;
        // The closing null pointer is in the vector but not in argc, hence the minus one.
        ASSERT_NO_THROW(parsed = vport::parse_options(static_cast<int>(argv.size()) - 1, argv.data()));
        EXPECT_EQ(parsed.port, a.expected.port);
        EXPECT_EQ(parsed.directory, a.expected.directory);
        EXPECT_EQ(parsed.source, a.expected.source);
        EXPECT_EQ(parsed.file, a.expected.file);
        EXPECT_EQ(parsed.hex, a.expected.hex);
        // An exact comparison of doubles: the parsed text has to give the same value as the
        // literal in the table, 0.001 included.
        EXPECT_EQ(parsed.rate, a.expected.rate);
        EXPECT_EQ(parsed.count, a.expected.count);
        EXPECT_EQ(parsed.hang_up, a.expected.hang_up);
        EXPECT_EQ(parsed.print_written, a.expected.print_written);
    }
}

}  // namespace
