// The program's command line as a user meets it: answers without a display, refusals with
// exit status 2, and --list-ports on a port directory holding each kind of entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/child_process.h"
#include "test_support/pty_pair.h"
#include "test_support/scratch_dir.h"
#include "test_support/watchdog.h"

namespace {

namespace fs = std::filesystem;
using test_support::EnvironmentChanges;
using test_support::ProcessResult;

// Runs a program with the test's environment changed as given.
ProcessResult run_program(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {})
{
    // The one place where a program is started. The other options of run_process keep their
    // defaults, and a run that hits the time limit comes back with timed_out set, so a test should
    // look at that before it trusts the exit code or the output.
    return test_support::run_process(argv, {.environment = changes});
}

// Every case runs without a display: none of these answers may need one.
const EnvironmentChanges kNoDisplay = {
    {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};

// Adds the three removals to a case's own changes. The argument is a copy, so the caller's table
// stays as it was; the tests below pass the same table on to vport without the removals.
EnvironmentChanges with(EnvironmentChanges changes)
{
    changes.insert(kNoDisplay.begin(), kNoDisplay.end());
    return changes;
}

// Splits at each newline and drops it. Blank lines inside the text are kept, while the newline
// that ends the text adds no empty last line: "a\n\nb\n" gives "a", "" and "b". The listing test
// counts on this, as one of the lines it expects is blank.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CommandLineTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so the 60 seconds cover one test with all
    // the programs it starts, not a single run and not the whole suite.
    test_support::Watchdog watchdog_{"a command-line test", std::chrono::seconds(60)};
};

// One command line and what it must bring about. The fields are filled by position in the table,
// so a new field belongs at the end or every row has to change.
struct AnswerCase {
    // Without the program's path, which the loop puts in front.
    std::vector<std::string> arguments;
    int exit_code;
    std::string out_starts_with;  // the whole of standard output when exact
    bool exact;
    std::string err_contains;  // empty: standard error stays empty
};

TEST_F(CommandLineTest, AnswersAndRefusalsNeedNoDisplay)
{
    // Refusals have an empty, exact standard output, so a message printed there instead of on
    // standard error fails the case. The rows also settle what wins: --help is answered although
    // --list-ports follows it, a misspelt option is named rather than the value after it, and the
    // value of -style is not taken for an unexpected argument.
    const AnswerCase cases[] = {
        {{"--version"}, 0, std::string("tellvane ") + TELLVANE_EXPECTED_VERSION + "\n", true, ""},
        {{"-v"}, 0, std::string("tellvane ") + TELLVANE_EXPECTED_VERSION + "\n", true, ""},
        {{"--help"}, 0, "Usage: tellvane [options]\n", false, ""},
        {{"-h"}, 0, "Usage: tellvane [options]\n", false, ""},
        {{"--help", "--list-ports"}, 0, "Usage: tellvane [options]\n", false, ""},
        {{"--no-such-option"}, 2, "", true, "tellvane: unknown option '--no-such-option'."},
        {{"-q"}, 2, "", true, "tellvane: unknown option '-q'."},
        {{"-stlye", "Fusion"}, 2, "", true, "tellvane: unknown option '-stlye'."},
        // QApplication's standard options are left for it, with their values.
        {{"-style", "Fusion", "--version"}, 0, std::string("tellvane ") + TELLVANE_EXPECTED_VERSION + "\n", true, ""},
        {{"--platform", "offscreen", "-reverse", "-stylesheet=a.qss", "-v"},
         0,
         std::string("tellvane ") + TELLVANE_EXPECTED_VERSION + "\n",
         true,
         ""},
        {{"-style"}, 2, "", true, "tellvane: option '-style' needs a value."},
        {{"COM1"}, 2, "", true, "tellvane: unexpected argument 'COM1'"},
        {{"--version", "extra"}, 2, "", true, "tellvane: unexpected argument 'extra'"},
    };
    for (const AnswerCase& c : cases) {
        std::vector<std::string> argv = {TELLVANE_PATH};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // All cases share the checks below, so each failure message carries the arguments to tell
        // which row it came from.
        const std::string shown = testing::PrintToString(c.arguments);
        const ProcessResult result = run_program(argv, kNoDisplay);
        // Ends the test here, since the exit code and the output of a run that was cut short say
        // nothing about the answer.
        ASSERT_FALSE(result.timed_out) << shown;
        EXPECT_EQ(result.exit_code, c.exit_code) << shown << "\nstderr: " << result.err;
        if (c.exact)
            EXPECT_EQ(result.out, c.out_starts_with) << shown;
        else
            EXPECT_TRUE(result.out.starts_with(c.out_starts_with)) << shown << "\nstdout: " << result.out;
        // Empty needs its own branch: searching for an empty string succeeds in any text, so the
        // find below would let unwanted messages through.
        if (c.err_contains.empty())
            EXPECT_EQ(result.err, "") << shown;
        else
            EXPECT_NE(result.err.find(c.err_contains), std::string::npos) << shown << "\nstderr: " << result.err;
    }
}

TEST_F(CommandLineTest, HelpNamesEveryOptionAndThePortDirectoryRule)
{
    const ProcessResult result = run_program({TELLVANE_PATH, "--help"}, kNoDisplay);
    // Each text is looked for on its own, so the help may be reordered or reworded around them.
    // The variables and the tilde are expected as written, not replaced by this user's
    // directories.
    for (const char* text : {"--help", "--version", "--list-ports", "--port-directory", "--trace", "TELLVANE_PORTS_DIR",
                             "$XDG_CONFIG_HOME/tellvane/ports", "~/.config/tellvane/ports"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text << " is missing from:\n" << result.out;
}

// Refused with exit status 2 before any window opens: without a display, the refusal must still
// be the trace's, not the missing display's.
TEST_F(CommandLineTest, TraceToAFileItCannotWriteIsRefusedBeforeAnyWindow)
{
    const test_support::ScratchDir scratch_dir{"cli"};
    const std::string scratch = scratch_dir.path().string();
    const std::string link = scratch + "/link.trace";
    // The link's target is never created by the test. If it exists at the end, the program wrote
    // through the link.
    fs::create_symlink(scratch + "/elsewhere.trace", link);
    struct Refusal {
        std::string argument;
        std::string err_contains;
    };
    // Four ways to fail: a missing parent directory, a directory in the file's place, a symbolic
    // link, and no name at all. "Too many levels of symbolic links" is the system's text for
    // ELOOP, which open also gives for a link when O_NOFOLLOW is set, so the link is refused even
    // though its target could be created.
    const Refusal refusals[] = {
        {"--trace=" + scratch + "/missing/t.trace",
         "cannot write the trace to " + scratch + "/missing/t.trace: No such file or directory"},
        {"--trace=" + scratch, "cannot write the trace to " + scratch + ": Is a directory"},
        {"--trace=" + link, "cannot write the trace to " + link + ": Too many levels of symbolic links"},
        {"--trace=", "--trace= needs a file name"},
    };
    for (const Refusal& refusal : refusals) {
        const ProcessResult result = run_program({TELLVANE_PATH, refusal.argument}, kNoDisplay);
        ASSERT_FALSE(result.timed_out) << refusal.argument;
        EXPECT_EQ(result.exit_code, 2) << refusal.argument << "\nstderr: " << result.err;
        EXPECT_NE(result.err.find(refusal.err_contains), std::string::npos)
            << refusal.argument << "\nstderr: " << result.err;
        // The message quotes the path, so a scratch or file name with this word in it would fail
        // the check for no reason.
        EXPECT_EQ(result.err.find("display"), std::string::npos) << "the window was reached first: " << result.err;
    }
    EXPECT_FALSE(fs::exists(scratch + "/elsewhere.trace")) << "the link was followed";
}

TEST_F(CommandLineTest, ListPortsTellsWhatEachPortNames)
{
    const test_support::ScratchDir scratch{"cli"};
    const std::string ports = scratch.path().string() + "/ports";
    fs::create_directory(ports);
    std::ofstream(ports + "/noauto") << "";  // a USB board of this machine stays out of the listing
    // A line the test holds open, as another program would.
    test_support::PtyPair line;
    // O_CLOEXEC keeps the descriptor out of the program started below, which would otherwise hold
    // the line too and blur who has it open. O_NOCTTY keeps the terminal from becoming the test's
    // controlling terminal.
    const int held = open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0) << line.slave_path();
    // Com1 to Com3 each get another kind of entry: a device in use, a link to nothing and a link
    // to a plain file. Com4 to Com6 get none, so they are expected to fall back to /dev/ttyS3 to
    // /dev/ttyS5.
    fs::create_symlink(line.slave_path(), ports + "/com1");
    fs::create_symlink(scratch.path().string() + "/unplugged", ports + "/com2");
    std::ofstream(scratch.path().string() + "/notes.txt") << "not a device\n";
    fs::create_symlink(scratch.path().string() + "/notes.txt", ports + "/com3");

    std::string self_name;
    // The kernel cuts this name to 15 characters, so it can be shorter than the test's file name;
    // reading it gives the form that the listing is expected to show.
    std::getline(std::ifstream("/proc/self/comm"), self_name);
    const std::string holder = "also open in " + self_name + " (pid " + std::to_string(getpid()) + ")";

    const ProcessResult result = run_program({TELLVANE_PATH, "--list-ports"}, with({{"TELLVANE_PORTS_DIR", ports}}));
    // Closed after the run, as the listing must find the line open, and before the assertions,
    // which may leave the function early.
    close(held);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");

    struct Expected {
        std::string line;
        bool whole;  // else the listed line starts with it: what /dev/ttyS<n> is depends on the machine
    };
    // In the order of the output, compared by index: the directory, six ports, the note on
    // automatic numbers, a blank line and a heading. That makes ten lines, so the machine's own
    // devices start at index 10.
    const Expected expected[] = {
        {"Port directory: " + ports, true},
        {"Com1  " + ports + "/com1 -> " + line.slave_path() + ": serial device (pseudo-terminal), may be opened, " +
             holder,
         true},
        {"Com2  " + ports + "/com2 -> " + scratch.path().string() + "/unplugged: missing (the link points nowhere)",
         true},
        {"Com3  " + ports + "/com3 -> " + scratch.path().string() + "/notes.txt: not a serial device (regular file)",
         true},
        {"Com4  /dev/ttyS3: ", false},
        {"Com5  /dev/ttyS4: ", false},
        {"Com6  /dev/ttyS5: ", false},
        {"Automatic numbers are off: " + ports + "/noauto is there (remove it to turn them on).", true},
        {"", true},
        {"Serial devices on this machine:", true},
    };
    const std::vector<std::string> lines = lines_of(result.out);
    // Guards the indexing below: a shorter listing ends the test here instead of reading past the
    // vector.
    ASSERT_GE(lines.size(), std::size(expected)) << result.out;
    for (size_t i = 0; i < std::size(expected); ++i) {
        if (expected[i].whole)
            EXPECT_EQ(lines[i], expected[i].line) << "line " << i + 1 << " of\n" << result.out;
        else
            EXPECT_TRUE(lines[i].starts_with(expected[i].line)) << "line " << i + 1 << " of\n" << result.out;
    }
    // Whatever devices the machine has, each is either a port already or comes with its command.
    for (size_t i = std::size(expected); i < lines.size() && !lines[i].empty(); ++i) {
        const std::string& listed = lines[i];
        // The deeper indent is tested first because such a line also starts with two spaces and
        // would otherwise be judged as a device line.
        if (listed.starts_with("      ")) {
            EXPECT_NE(listed.find("ln -sfn "), std::string::npos) << listed;
        } else if (listed.starts_with("  ") && listed != "  none found") {
            // A device line either names its port, as in ": is Com2", or ends in " with" and leads
            // to the ln command on the line below it.
            EXPECT_TRUE(listed.find(": is Com") != std::string::npos || listed.ends_with(" with")) << listed << "\nin\n"
                                                                                                   << result.out;
        }
    }
}

// A port directory that is there but cannot be used: every port says why, none names
// /dev/ttyS<N-1>.
TEST_F(CommandLineTest, ListPortsSaysWhyAnUnusablePortDirectoryNamesNoDevice)
{
    const test_support::ScratchDir scratch{"cli"};
    const std::string file = scratch.path().string() + "/ports";
    std::ofstream(file) << "not a directory\n";
    const ProcessResult result = run_program({TELLVANE_PATH, "--list-ports"}, with({{"TELLVANE_PORTS_DIR", file}}));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    // One line for the directory, six for the ports and two of advice. The heading is at index 0,
    // so a port's number is also the index of its line.
    ASSERT_GE(lines.size(), 9u) << result.out;
    EXPECT_EQ(lines[0], "Port directory: " + file);
    for (int port = 1; port <= 6; ++port)
        EXPECT_EQ(lines[port], "Com" + std::to_string(port) + "  " + file + "/com" + std::to_string(port) +
                                   ": cannot be opened, the port directory is not a directory");
    EXPECT_EQ(lines[7], "No port can be opened: the port directory is not a directory;");
    EXPECT_EQ(lines[8], "make it a directory this user can search, or set TELLVANE_PORTS_DIR to one.");
}

TEST_F(CommandLineTest, ListPortsCallsALineNobodyHoldsFree)
{
    const test_support::ScratchDir scratch{"cli"};
    const std::string ports = scratch.path().string() + "/ports";
    fs::create_directory(ports);
    std::ofstream(ports + "/noauto") << "";
    test_support::PtyPair line;
    // The test makes the pair but does not open the slave side by itself, unlike the listing test
    // above. As com2 the entry lands on index 2, after the heading and Com1.
    fs::create_symlink(line.slave_path(), ports + "/com2");

    const ProcessResult result = run_program({TELLVANE_PATH, "--list-ports"}, with({{"TELLVANE_PORTS_DIR", ports}}));
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 3u) << result.out;
    const std::string prefix =
        "Com2  " + ports + "/com2 -> " + line.slave_path() + ": serial device (pseudo-terminal), may be opened, ";
    // Both wordings are right: the second claims less, speaking just of this user's programs, and
    // which one appears can depend on the machine.
    EXPECT_TRUE(lines[2] == prefix + "free" || lines[2] == prefix + "not open in any other program of this user")
        << lines[2];
}

// The program, its virtual port and the run script (through --port-directory) share one rule.
TEST_F(CommandLineTest, ProgramAndVirtualPortAgreeOnThePortDirectory)
{
    const test_support::ScratchDir scratch{"cli"};
    const std::string config = scratch.path().string() + "/config";
    const std::string home = scratch.path().string() + "/home";
    struct Case {
        EnvironmentChanges environment;
        std::string directory;
    };
    // From the strongest rule to the weakest. The program's own variable wins over both others;
    // without it XDG_CONFIG_HOME decides, then HOME. An empty variable counts as unset, and a
    // relative XDG_CONFIG_HOME is passed over, so the last two cases end at the same directory
    // under HOME.
    const Case cases[] = {
        {{{"TELLVANE_PORTS_DIR", scratch.path().string() + "/own"}, {"XDG_CONFIG_HOME", config}, {"HOME", home}},
         scratch.path().string() + "/own"},
        {{{"TELLVANE_PORTS_DIR", std::nullopt}, {"XDG_CONFIG_HOME", config}, {"HOME", home}},
         config + "/tellvane/ports"},
        {{{"TELLVANE_PORTS_DIR", ""}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", home}},
         home + "/.config/tellvane/ports"},
        {{{"TELLVANE_PORTS_DIR", std::nullopt}, {"XDG_CONFIG_HOME", "relative/config"}, {"HOME", home}},
         home + "/.config/tellvane/ports"},
    };
    for (const Case& c : cases) {
        const ProcessResult program = run_program({TELLVANE_PATH, "--port-directory"}, with(c.environment));
        EXPECT_EQ(program.exit_code, 0) << program.err;
        EXPECT_EQ(program.out, c.directory + "\n");

        // vport refuses the directory it chose as the program would: a file stands in its place.
        fs::create_directories(fs::path(c.directory).parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before vport starts. Its parent has to be made first, or the file could not be created
        // and vport would meet a missing directory instead.
        std::ofstream(c.directory) << "in the way\n";
        const ProcessResult vport = run_program({VPORT_PATH, "--port", "1"}, c.environment);
        // The last two cases name the same directory, so a file left behind would be in place when
        // the next case asks the program for it.
        fs::remove(c.directory);
        EXPECT_EQ(vport.exit_code, 1);
        EXPECT_NE(vport.err.find(c.directory + "/com1: the port directory is not a directory; make it"),
                  std::string::npos)
            << vport.err;
    }
}

TEST_F(CommandLineTest, NoPortDirectoryIsReportedNotGuessed)
{
    // HOME has to go as well, as it alone is enough to give a directory.
    const EnvironmentChanges nowhere = {
        {"TELLVANE_PORTS_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}};
    const ProcessResult program = run_program({TELLVANE_PATH, "--port-directory"}, with(nowhere));
    EXPECT_EQ(program.exit_code, 1);
    // Nothing on standard output, so that a script which captures the answer cannot take an error
    // text for a path.
    EXPECT_EQ(program.out, "");
    EXPECT_NE(program.err.find("neither TELLVANE_PORTS_DIR nor HOME is set"), std::string::npos) << program.err;

    const ProcessResult vport = run_program({VPORT_PATH, "--port", "1"}, nowhere);
    EXPECT_EQ(vport.exit_code, 1);
    // The advice differs from the program's because vport can be told its directory on the command
    // line.
    EXPECT_NE(vport.err.find("give it with --dir"), std::string::npos) << vport.err;
}

}  // namespace
