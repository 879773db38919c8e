// vport's command line: every bad value is refused with a message naming the option and exit
// status 2, before any port is made; the values people use keep working.
#include "options.h"
#include "test_support/child_process.h"
#include "test_support/port_dir.h"
#include "test_support/watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs vport with `args`, standard input and output empty; one still running after `deadline`
// (an argument wrongly accepted, so it feeds for ever) is killed and reported.
test_support::ProcessResult run_vport(std::vector<std::string> args, std::chrono::milliseconds deadline)
{
    // The vector is taken by value, so putting the program first changes this copy and not the
    // caller's; {"--rate", "0"} goes out as {VPORT_PATH, "--rate", "0"}.
    args.insert(args.begin(), VPORT_PATH);
    return test_support::run_process(args, {.deadline = deadline});
}

// One command line to be refused. `args` holds just the part under test; the loop below puts a
// usable directory and port in front of it.
struct Refusal {
    std::vector<std::string> args;
    // Looked for as a substring of standard error. Where two options clash, as in --stdin with
    // --demo, it is the later one.
    const char* named;  // the option the message must name
};

// A directory can be opened for reading although its bytes cannot be read, so opening the path is
// not proof enough that --file can use it.
const char* const kDirectory = "/";

// Some rows fail on range, others on spelling: 1e3 would be a rate within the limits, yet
// exponents, signs, blanks, hex and a bare point are refused as written. The large numbers sit at
// conversion edges: 18446744073709551616 is 2^64 and would wrap to 0 in 64 bits, 4294967297 is
// 2^32 + 1 and would become port 1 in 32 bits, and 9007199254740993 is one above the largest count
// accepted further down. A value good in itself is refused too when its option does not go with
// the chosen source, as --count with --hex.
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
    // Bounds the whole loop, while the 5 seconds below bound a single run; 24 runs reaching their
    // deadline would use up the 120.
    test_support::Watchdog watchdog("vport refusing bad arguments", std::chrono::seconds(120));
    test_support::PortDir dir;  // should one be accepted, its link goes here, not to the user's ports
    for (const Refusal& refusal : kRefusals) {
        // These are valid, so a refusal can only come from the row appended after them. A row with
        // its own --dir or --port repeats the option, and the bad second value must still be
        // caught.
        std::vector<std::string> args{"--dir", dir.path(), "--port", "7"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        std::string shown;
        // The quotes make empty arguments and stray blanks visible in a failure, such as '' or '3
        // '.
        for (const auto& arg : refusal.args)
            shown += "'" + arg + "' ";
        SCOPED_TRACE(shown);
        const test_support::ProcessResult run = run_vport(args, std::chrono::seconds(5));
        EXPECT_FALSE(run.timed_out) << "accepted, and fed until killed";
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(refusal.named), std::string::npos) << run.err;
        // is_symlink looks at the link itself, so one left dangling by a killed vport would be
        // found as well.
        EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/com7"));
    }
}

// The parsed values of accepted command lines, in-process.
std::vector<char*> argv_of(std::vector<std::string>& args)
{
    // The pointers lead into the strings of `args`, which must outlive the result and stay
    // unchanged while it is used.
    std::vector<char*> argv{const_cast<char*>("vport")};
    for (auto& a : args)
        argv.push_back(a.data());
    // Ends the array as main's argv ends; it is not part of the argument count.
    argv.push_back(nullptr);
    return argv;
}

TEST(VportOptions, ValidValuesKeepWorking)
{
    struct Accepted {
        std::vector<std::string> args;
        vport::Options expected;
    };
    // Starts from default options, so a row states just what its arguments change and the
    // comparison also proves that the other fields kept their defaults.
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
        // The table is const, and argv_of needs strings it can hand out as writable char*.
        std::vector<std::string> args = a.args;
        auto argv = argv_of(args);
        SCOPED_TRACE(testing::PrintToString(a.args));
        vport::Options parsed;
        // Less one for the closing null pointer: the empty row gives "vport" and nullptr, hence a
        // count of 1.
        ASSERT_NO_THROW(parsed = vport::parse_options(static_cast<int>(argv.size()) - 1, argv.data()));
        EXPECT_EQ(parsed.port, a.expected.port);
        EXPECT_EQ(parsed.directory, a.expected.directory);
        EXPECT_EQ(parsed.source, a.expected.source);
        EXPECT_EQ(parsed.file, a.expected.file);
        EXPECT_EQ(parsed.hex, a.expected.hex);
        // Compared exactly: 0.001 has no exact binary form, so parsing must arrive at the same
        // double as the literal.
        EXPECT_EQ(parsed.rate, a.expected.rate);
        EXPECT_EQ(parsed.count, a.expected.count);
        EXPECT_EQ(parsed.hang_up, a.expected.hang_up);
        EXPECT_EQ(parsed.print_written, a.expected.print_written);
    }
}

}  // namespace
