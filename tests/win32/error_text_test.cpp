// Telling a person what went wrong: FormatMessageA's text of an error code, worded from the
// operating system's reason where the layer knows it, and QueryDosDeviceA's answer to what a
// COM name stands for.
#include "test_support/comm_calls.h"
#include "test_support/child_process.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using comm_test::open_port;

// The width mask asks for text without line breaks, so results can be compared with plain one-line
// strings; ignoring inserts leaves any %1 in a text as it stands.
constexpr DWORD kOneLine = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;

// Gives the text of `code`, or an empty string after recording a failure, so the caller's own
// comparison still runs. The wording can depend on the last error, so call it before anything else
// sets that.
std::string text_of(DWORD code, DWORD flags = kOneLine)
{
    char text[256];
    DWORD length = FormatMessageA(flags, nullptr, code, 0, text, sizeof text, nullptr);
    EXPECT_NE(length, 0u) << "no text for " << code << ", error " << GetLastError();
    // The length returned leaves out the closing NUL.
    return length ? std::string(text, length) : std::string();
}

// Runs the second opener (another process trying a port) with `arguments`; what it printed is in
// `out`.
test_support::ProcessResult run_second_opener(std::vector<std::string> arguments)
{
    test_support::Watchdog watchdog("the second opener process");
    arguments.insert(arguments.begin(), SECOND_OPENER_PATH);
    test_support::ProcessResult run = test_support::run_process(arguments);
    EXPECT_FALSE(run.timed_out);
    // With -1 ruled out, callers can read the exit code as the Win32 error the opener met.
    EXPECT_NE(run.exit_code, -1) << "the second opener did not exit normally";
    return run;
}

// ---- why an open failed ---------------------------------------------------------------------------

struct OpenCase {
    // Becomes the last part of the test's name, where googletest takes no blanks or punctuation.
    const char* name;
    // Points com4 somewhere unusable; returns a descriptor to close afterwards, or -1.
    std::function<int(test_support::PortDir&, test_support::PtyPair&)> arrange;
    DWORD error;
    // The whole text expected, not a part of it.
    const char* text;
};

class OpenFailureText : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenFailureText, NamesTheReasonInPlainWords)
{
    test_support::PortDir dir;
    test_support::PtyPair pty;
    // Kept open until the text has been read, because closing the descriptor would give up the
    // lock that the held case relies on.
    int held = GetParam().arrange(dir, pty);
    EXPECT_EQ(open_port("COM4"), INVALID_HANDLE_VALUE);
    // Saved at once, before another call can replace it.
    const DWORD error = GetLastError();
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(text_of(error), GetParam().text);
    if (held >= 0)
        ::close(held);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Causes, OpenFailureText,
    testing::Values(
        OpenCase{"Missing",
                 [](auto& dir, auto&) {
                     // The link itself exists but dangles, so the open fails on the target and not
                     // on a missing com4.
                     dir.link(4, "/dev/no-such-serial-device");
                     return -1;
                 },
                 ERROR_FILE_NOT_FOUND, "no such file or directory"},
        OpenCase{"HeldByAnotherProgram",
                 [](auto& dir, auto& pty) {
                     dir.link(4, pty.slave_path());
                     int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                     // flock belongs to the open file description, so a second open conflicts even
                     // within one process, and this test can play the other program. LOCK_NB makes
                     // a failure show up here instead of blocking.
                     EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                     return fd;
                 },
                 ERROR_ACCESS_DENIED, "in use by another program"},
        OpenCase{"RegularFile",
                 [](auto& dir, auto&) {
                     // The temporary stream is destroyed at the end of the statement, so the file
                     // is written and closed before the link is made.
                     std::ofstream(dir.path() + "/plain") << "text";
                     dir.link(4, dir.path() + "/plain");
                     return -1;
                 },
                 ERROR_NOT_SUPPORTED, "not a serial device"},
        OpenCase{"Directory",
                 [](auto& dir, auto&) {
                     // The link leads to the directory that contains it. The words match those for
                     // a regular file, but the code expected is ERROR_GEN_FAILURE instead of
                     // ERROR_NOT_SUPPORTED.
                     dir.link(4, dir.path());
                     return -1;
                 },
                 ERROR_GEN_FAILURE, "not a serial device"},
        OpenCase{"NullDevice",
                 [](auto& dir, auto&) {
                     // A character device that is no terminal: being a device is not enough to
                     // count as a serial one.
                     dir.link(4, "/dev/null");
                     return -1;
                 },
                 ERROR_NOT_SUPPORTED, "not a serial device"}),
    [](const auto& item) { return std::string(item.param.name); });
// clang-format on

// A device the user may not open. Run by root, the check runs in a process dropped to nobody,
// for whom the device's mode means what it says.
TEST(OpenFailureText, ADeviceTheUserMayNotOpenAsksForTheDialoutGroup)
{
    test_support::PtyPair pty;
    test_support::PortDir dir;
    // Others must be able to search the port directory, or the probe would stumble over that
    // before it reached the device.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(pty.slave_path().c_str(), 0, 0), 0);
    }
    // As root, the device now belongs to root with mode 0600, which shuts out user 65534.
    // Otherwise the probe runs as the device's owner, and mode 0 denies even the owner.
    ASSERT_EQ(::chmod(pty.slave_path().c_str(), geteuid() == 0 ? 0600 : 0), 0);
    dir.link(4, pty.slave_path());

    test_support::Watchdog watchdog("the second opener process");
    // With --explain the opener prints the error's text and a newline, and exits with the error
    // code; both are checked below.
    const test_support::ProcessResult run =
        test_support::run_process({SECOND_OPENER_PATH, "--as", "65534", "--explain", "COM4"});
    ASSERT_FALSE(run.timed_out);
    ASSERT_NE(run.exit_code, -1) << "the second opener did not exit normally";
    EXPECT_EQ(run.exit_code, static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(run.out, "permission denied (add your user to the dialout group)\n");
}

// Running out of descriptors, in a process whose limit leaves room for none (the device) or
// one (the device, but not its wake-up): a plain reason, not "not enough memory".
TEST(OpenFailureText, RunningOutOfDescriptorsSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime needs descriptors of its own at the limit";
#endif
    test_support::PortDir dir;
    test_support::PtyPair pty;
    dir.link(4, pty.slave_path());
    // Both limits must end in the same code and words, whichever descriptor is the one that cannot
    // be had.
    for (const char* room : {"0", "1"}) {
        const test_support::ProcessResult probe = run_second_opener({"--room", room, "--explain", "COM4"});
        EXPECT_EQ(probe.exit_code, static_cast<int>(ERROR_TOO_MANY_OPEN_FILES)) << "room for " << room;
        EXPECT_EQ(probe.out, "too many open files\n") << "room for " << room;
    }
    // Asked here, where this test has had no failed open, the code's general text has the same
    // words.
    EXPECT_EQ(text_of(ERROR_TOO_MANY_OPEN_FILES), "too many open files");
}

// ---- a port directory that is there but cannot be used --------------------------------------------

constexpr const char* kRemedy = "; make it a directory this user can search, or set TELLVANE_PORTS_DIR to one";

// Every port is refused with the directory's trouble, and COMn stands for its entry there:
// nothing falls back to /dev/ttyS<N-1>, which may be another line altogether.
TEST(UnusablePortDirectory, IsAnErrorForEveryPortNeverAnotherDevice)
{
    test_support::PortDir dir;
    // A regular file inside the temporary directory stands in the place of the port directory: the
    // path exists but cannot hold entries.
    const std::string file = dir.path() + "/ports";
    std::ofstream(file) << "not a directory\n";
    setenv("TELLVANE_PORTS_DIR", file.c_str(), 1);
    for (const char* name : {"COM1", "COM2", "COM6"}) {
        EXPECT_EQ(open_port(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << name;
        EXPECT_EQ(text_of(ERROR_PATH_NOT_FOUND), std::string("the port directory is not a directory") + kRemedy);
        char target[512];
        // An assertion, since `target` is uninitialised and must not be read if the query fails.
        // The query still answers although the open was refused.
        ASSERT_NE(QueryDosDeviceA(name, target, sizeof target), 0u) << name;
        // name + 3 skips "COM", so COM6 is expected to give the file's path followed by /com6.
        EXPECT_EQ(target, file + "/com" + (name + 3)) << name;
    }
    char list[8192];
    // A single name can be answered without looking into the directory, but a list cannot, so the
    // call fails instead of returning an empty or partial one.
    EXPECT_EQ(QueryDosDeviceA(nullptr, list, sizeof list), 0u) << "a list of ports that cannot be told";
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Names the real directory again, so the variable does not stay on the file for code that runs
    // later.
    setenv("TELLVANE_PORTS_DIR", dir.path().c_str(), 1);
}

// A directory of mode 0700 that belongs to someone else: as root, the probe drops to nobody.
TEST(UnusablePortDirectory, OneThisUserCannotSearchIsRefused)
{
    test_support::PortDir dir;
    test_support::PtyPair pty;
    dir.link(1, pty.slave_path());
    // Root leaves the directory to its owner alone and lets the probe run as another user; an
    // ordinary user takes the rights from itself with mode 0. They are given back right after the
    // probe, since the owner too needs them to remove what is inside.
    ASSERT_EQ(::chmod(dir.path().c_str(), geteuid() == 0 ? 0700 : 0), 0);
    const test_support::ProcessResult probe = run_second_opener({"--as", "65534", "--explain", "COM1"});
    ::chmod(dir.path().c_str(), 0700);
    // Trouble with the directory has its own code, apart from the ERROR_ACCESS_DENIED of a device
    // that may not be opened.
    EXPECT_EQ(probe.exit_code, static_cast<int>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(probe.out, std::string("the port directory cannot be searched (permission denied)") + kRemedy + "\n");
}

// The reason belongs to the failure it came with: once another error has been set, the code
// reads as the code.
TEST(OpenFailureText, AReasonIsForgottenWhenTheLastErrorChanges)
{
    test_support::PortDir dir;
    test_support::PtyPair pty;
    dir.link(4, pty.slave_path());
    int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(open_port("COM4"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(text_of(ERROR_ACCESS_DENIED), "in use by another program");
    // The same code on purpose: the number does not change, yet the reason must go, so comparing
    // codes would not be enough to decide whether a reason still applies.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(text_of(ERROR_ACCESS_DENIED), "access denied");
    ::close(fd);
}

// ---- FormatMessageA's contract ----------------------------------------------------------------------

TEST(FormatMessage, GivesEachCodeOfTheLayerAText)
{
    // Drops any reason left by an earlier failed open, which could otherwise replace the general
    // text of its code.
    SetLastError(ERROR_SUCCESS);
    for (DWORD code :
         {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
          ERROR_BAD_COMMAND, ERROR_GEN_FAILURE, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER,
          ERROR_OPERATION_ABORTED, ERROR_IO_INCOMPLETE, ERROR_IO_PENDING}) {
        const std::string line = text_of(code);
        EXPECT_FALSE(line.empty()) << code;
        // The width mask must remove the line break that the plain call below is expected to add.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << code;
        // Without the width mask a system text ends with a line break.
        EXPECT_EQ(text_of(code, FORMAT_MESSAGE_FROM_SYSTEM), line + "\r\n") << code;
    }
    EXPECT_EQ(text_of(ERROR_FILE_NOT_FOUND), "no such file or directory");
    // The general wording; after a failed open the same code can read "in use by another program"
    // instead.
    EXPECT_EQ(text_of(ERROR_ACCESS_DENIED), "access denied");
}

// Each row departs from a good call in one respect, and must return 0, set its own error and leave
// the buffer alone.
TEST(FormatMessage, RefusesWhatItCannotServe)
{
    struct Case {
        const char* what;
        DWORD flags;
        DWORD code;
        DWORD language;
        // The size claimed in the call; the real buffer has 256 places in every row. A claim of 13
        // is one short, as "access denied" needs 14 with its NUL.
        DWORD size;
        DWORD error;
    } const cases[] = {
        {"unknown code", kOneLine, 12345, 0, 256, ERROR_MR_MID_NOT_FOUND},
        {"German", kOneLine, ERROR_ACCESS_DENIED, MAKELANGID(0x07, SUBLANG_DEFAULT), 256,
         ERROR_RESOURCE_LANG_NOT_FOUND},
        {"no room for the NUL", kOneLine, ERROR_ACCESS_DENIED, 0, 13, ERROR_INSUFFICIENT_BUFFER},
        {"no room at all", kOneLine, ERROR_ACCESS_DENIED, 0, 0, ERROR_INSUFFICIENT_BUFFER},
        {"from a string", FORMAT_MESSAGE_FROM_STRING, ERROR_ACCESS_DENIED, 0, 256, ERROR_INVALID_PARAMETER},
        {"allocating", kOneLine | FORMAT_MESSAGE_ALLOCATE_BUFFER, ERROR_ACCESS_DENIED, 0, 256, ERROR_INVALID_PARAMETER},
        {"no source", FORMAT_MESSAGE_IGNORE_INSERTS, ERROR_ACCESS_DENIED, 0, 256, ERROR_INVALID_PARAMETER},
        {"wrapped at 40", FORMAT_MESSAGE_FROM_SYSTEM | 40, ERROR_ACCESS_DENIED, 0, 256, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Filled afresh for each row, so a partial write by any refused call shows up.
        char text[256] = "untouched";
        // Cleared first, so an error left by the row before cannot pass for this one's.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.code, c.language, text, c.size, nullptr), 0u) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_STREQ(text, "untouched") << c.what;
    }
    // "access denied" is 13 characters: 14 places hold it with its NUL.
    char text[14];
    // The exact fit, one place more than the refused size of 13. It also shows that US English is
    // served, as language 0 is.
    EXPECT_EQ(FormatMessageA(kOneLine, nullptr, ERROR_ACCESS_DENIED, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                             sizeof text, nullptr),
              13u);
    EXPECT_STREQ(text, "access denied");
}

// ---- QueryDosDeviceA ------------------------------------------------------------------------------

std::string first_of(const char* list)
{
    // The answer is a list of NUL-ended strings closed by one more NUL; the conversion stops at
    // the first NUL and so takes the first entry.
    return std::string(list);
}

TEST(QueryDosDevice, GivesWhatEachComNameStandsFor)
{
    test_support::PortDir dir;
    test_support::PtyPair pty;
    dir.link(5, pty.slave_path());
    // The target does not exist and need not: the query reports where a link points without
    // opening it.
    dir.link(6, "relative-target");
    struct Case {
        const char* name;
        std::string target;
    } const cases[] = {
        {"COM5", pty.slave_path()},
        {"com5", pty.slave_path()},
        {"COM6", dir.path() + "/relative-target"},  // a link's target read from the directory
        {"COM7", "/dev/ttyS6"},                     // no entry: the default device, there or not
        {"COM255", "/dev/ttyS254"},
    };
    for (const Case& c : cases) {
        char buffer[512];
        // Filled with a letter, so the closing NUL checked below can only have been written by the
        // call.
        std::memset(buffer, 'x', sizeof buffer);
        // A marker that a successful call must leave in place.
        SetLastError(ERROR_ACCESS_DENIED);
        const DWORD stored = QueryDosDeviceA(c.name, buffer, sizeof buffer);
        // Two more than the text, for its own NUL and the one closing the list: "/dev/ttyS6" has
        // 10 characters, so 12 are stored and the last lies at index 11.
        EXPECT_EQ(stored, c.target.size() + 2) << c.name;
        EXPECT_EQ(first_of(buffer), c.target) << c.name;
        EXPECT_EQ(buffer[c.target.size() + 1], '\0') << c.name << ": the list has no closing NUL";
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.name << ": a success changed the last error";
    }
}

TEST(QueryDosDevice, RefusesOtherNamesAndShortBuffers)
{
    test_support::PortDir dir;
    dir.link(5, "/dev/ttyUSB0");
    struct Case {
        const char* name;
        // The size claimed in the call. COM5 with 13 fails for want of one place, since its target
        // takes 12 characters and two NULs.
        DWORD size;
        DWORD error;
    } const cases[] = {
        {"\\\\.\\COM5", 64, ERROR_FILE_NOT_FOUND}, {"LPT1", 64, ERROR_FILE_NOT_FOUND},
        {"COM0", 64, ERROR_FILE_NOT_FOUND},        {"COM256", 64, ERROR_FILE_NOT_FOUND},
        {"COM05", 64, ERROR_FILE_NOT_FOUND},       {"COM5", 13, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        char buffer[64] = "untouched";
        EXPECT_EQ(QueryDosDeviceA(c.name, buffer, c.size), 0u) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // "/dev/ttyUSB0" and two NULs.
    char exact[14];
    // The smallest buffer that will do, and the count returned includes both NULs.
    EXPECT_EQ(QueryDosDeviceA("COM5", exact, sizeof exact), 14u);
    // A null buffer is refused as a bad parameter although the size given would be large enough.
    EXPECT_EQ(QueryDosDeviceA("COM5", nullptr, 64), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(QueryDosDevice, WithoutANameListsTheComNamesWhoseDeviceIsThere)
{
    test_support::PortDir dir;
    test_support::PtyPair pty;
    // A high number, so that COM200 is listed because of this link and not because of a default
    // device likely to exist.
    dir.link(200, pty.slave_path());
    char buffer[8192];
    const DWORD stored = QueryDosDeviceA(nullptr, buffer, sizeof buffer);
    // At least two characters, so that the index stored - 2 below stays inside the buffer.
    ASSERT_GT(stored, 1u);
    EXPECT_EQ(buffer[stored - 1], '\0');
    // The last name's own NUL, directly before the one that closes the list.
    EXPECT_EQ(buffer[stored - 2], '\0');
    std::vector<std::string> names;
    // Steps over a name and its NUL to the next one; the closing NUL reads as an empty name and
    // ends the walk.
    for (const char* name = buffer; *name; name += std::strlen(name) + 1)
        names.push_back(name);
    EXPECT_NE(std::find(names.begin(), names.end(), "COM200"), names.end());
    // No entry was made for COM201, so it would stand for /dev/ttyS200, which is not expected to
    // be there; a name without a device must stay off the list.
    EXPECT_EQ(std::find(names.begin(), names.end(), "COM201"), names.end());
}

}  // namespace
