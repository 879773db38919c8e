// --capture=FILE as a user meets it: the built program in a virtual X server, Start and Stop by
// keys, a pseudo-terminal behind Com1. The file must hold exactly the bytes fed, across
// receptions, beside a trace; a name it cannot write is refused before any window; a file system
// that fills up stops the capture with a word and leaves the program running.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/scratch_dir.h"
#include "test_support/watchdog.h"
#include "x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Sent until the capture shows it, so that the test knows the reception has begun: bytes fed
// before Start are purged with the port's open, as on any serial port.
constexpr std::uint8_t kSync = 'S';

std::uintmax_t size_of(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Waits until the file at `path` holds at least `size` bytes, woken by its changes; the size it
// reached at the deadline otherwise.
std::uintmax_t wait_for_size(const std::string& path, std::uintmax_t size, std::chrono::milliseconds limit)
{
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    const auto end = Clock::now() + limit;
    std::uintmax_t now = size_of(path);
    while (now < size && Clock::now() < end) {
        pollfd ready{watch, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0))) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {}
        }
        now = size_of(path);
    }
    ::close(watch);
    return now;
}

// Whether another program could take the line now, as the next one would: exclusively.
bool line_is_free(const std::string& slave_path)
{
    const int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

Bytes pseudo_random(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

Bytes all_byte_values()
{
    Bytes bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program on its own display with a pseudo-terminal behind Com1.
class CaptureProgramTest : public testing::Test {
protected:
    void launch(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {TELLVANE_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ports_.link(1, line_.slave_path());
        program_.emplace(argv, test_support::ChildOptions{.environment = {{"DISPLAY", x_.display()},
                                                                          {"QT_QPA_PLATFORM", "xcb"},
                                                                          {"WAYLAND_DISPLAY", std::nullopt}},
                                                          .errors = test_support::ChildErrors::IntoOutput});
        ASSERT_NE(capture_test::focus_window_of(x_, program_->pid()), "") << "the program showed no window";
    }

    // Start from a fresh dialog: the keyboard is on OK, Start is the next tab stop.
    void start_first() { capture_test::press_keys(x_, {"Tab", "Return"}); }

    // Feeds the sync byte until the capture grows past `before`: the reception runs. Returns how
    // many sync bytes the capture got.
    std::uintmax_t wait_for_reception(const std::string& capture, std::uintmax_t before)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            line_.send(Bytes{kSync});
            if (wait_for_size(capture, before + 1, 300ms) > before)
                break;
        }
        // Sync bytes still on their way land before the data that follows them.
        return size_of(capture) - before;
    }

    // Expects `capture` to be the earlier part, sync bytes, then `fed`, and returns its length.
    static void expect_sync_then(const Bytes& capture, std::size_t from, const Bytes& fed)
    {
        ASSERT_GE(capture.size(), from + fed.size() + 1) << "the capture is short";
        const std::size_t syncs = capture.size() - from - fed.size();
        for (std::size_t i = from; i < from + syncs; ++i)
            ASSERT_EQ(capture[i], kSync) << "byte " << i << " of the capture, before the data";
        const Bytes tail(capture.begin() + static_cast<std::ptrdiff_t>(from + syncs), capture.end());
        ASSERT_EQ(tail.size(), fed.size());
        for (std::size_t i = 0; i < fed.size(); ++i)
            ASSERT_EQ(tail[i], fed[i]) << "byte " << i << " of what was fed differs in the capture";
    }

    int end_with_escape()
    {
        capture_test::press_keys(x_, {"Escape"});
        return program_->wait_exit(20s);
    }

    std::string output() { return program_->read(1 << 20, 2s); }

    test_support::Watchdog watchdog_{"a capture test", 150s};
    test_support::ScratchDir scratch_{"capture"};
    test_support::PortDir ports_;
    test_support::PtyPair line_;
    capture_test::XServer x_;
    std::optional<test_support::ChildProcess> program_;
};

TEST_F(CaptureProgramTest, EveryByteValueThenAFloodReachTheFileByteForByte)
{
    const std::string capture = (scratch_.path() / "line.bin").string();
    // An existing file is replaced, not appended to.
    scratch_.write("line.bin", "old contents that must go");
    launch({"--capture=" + capture});
    start_first();
    const std::size_t syncs = wait_for_reception(capture, 0);
    ASSERT_GE(syncs, 1u) << "the reception never showed in the capture";

    Bytes fed = all_byte_values();
    const Bytes flood = pseudo_random(4 << 20, 27);
    fed.insert(fed.end(), flood.begin(), flood.end());
    line_.send(fed);
    EXPECT_EQ(wait_for_size(capture, syncs + fed.size(), 90s), syncs + fed.size());

    EXPECT_EQ(end_with_escape(), 0) << output();
    expect_sync_then(read_file(capture), 0, fed);
}

// Start, Stop, Start again: one file, the second reception after the first; with a trace beside
// it, which must still be whole. SIGTERM ends the second reception, as closing the window does.
TEST_F(CaptureProgramTest, TwoReceptionsGoIntoOneFileBesideATrace)
{
    const std::string capture = (scratch_.path() / "two.bin").string();
    const std::string trace = (scratch_.path() / "two.trace").string();
    launch({"--trace=" + trace, "--capture", capture});
    start_first();
    const std::size_t first_syncs = wait_for_reception(capture, 0);
    const Bytes first = pseudo_random(3000, 1);
    line_.send(first);
    ASSERT_EQ(wait_for_size(capture, first_syncs + first.size(), 30s), first_syncs + first.size());

    capture_test::press_keys(x_, {"Return"});  // Stop, which has the keyboard while receiving
    const auto end = Clock::now() + 10s;
    while (!line_is_free(line_.slave_path()) && Clock::now() < end)
        std::this_thread::sleep_for(20ms);  // the line's lock has no notification to wait on
    ASSERT_TRUE(line_is_free(line_.slave_path())) << "Stop did not free the line";

    capture_test::press_keys(x_, {"Return"});  // Start, which has the keyboard again
    const std::uintmax_t before = first_syncs + first.size();
    const std::size_t second_syncs = wait_for_reception(capture, before);
    const Bytes second = all_byte_values();
    line_.send(second);
    ASSERT_EQ(wait_for_size(capture, before + second_syncs + second.size(), 30s),
              before + second_syncs + second.size());

    ::kill(program_->pid(), SIGTERM);
    EXPECT_EQ(program_->wait_exit(20s), 0) << output();
    const Bytes captured = read_file(capture);
    expect_sync_then(Bytes(captured.begin(), captured.begin() + static_cast<std::ptrdiff_t>(before)), 0, first);
    expect_sync_then(captured, before, second);

    std::ifstream in(trace);
    const std::string traced((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(traced.find("ReadFile(h"), std::string::npos) << "the trace missed the reads";
    EXPECT_NE(traced.find("# end of trace"), std::string::npos) << "the trace was not finished";
}

// Refused with exit status 2 and the path named, before any window: these run without a display.
TEST(CaptureRefusals, ANameThatCannotBeWrittenIsRefusedBeforeAnyWindow)
{
    test_support::Watchdog watchdog{"the refusals", 60s};
    const test_support::ScratchDir scratch{"capture"};
    const std::string dir = scratch.path().string();
    fs::create_symlink(dir + "/elsewhere.bin", dir + "/link.bin");
    fs::create_directory(dir + "/locked");
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root writes anywhere: it is refused as a user that may not write there would be.
    std::vector<std::string> as_user;
    if (::geteuid() == 0)
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    struct Refusal {
        std::string argument;
        std::string err_contains;
        bool as_user = false;
    };
    const Refusal refusals[] = {
        {"--capture=" + dir + "/missing/c.bin",
         "cannot write the capture to " + dir + "/missing/c.bin: No such file or directory"},
        {"--capture=" + dir, "cannot write the capture to " + dir + ": Is a directory"},
        {"--capture=" + dir + "/link.bin",
         "cannot write the capture to " + dir + "/link.bin: Too many levels of symbolic links"},
        {"--capture=" + dir + "/locked/c.bin",
         "cannot write the capture to " + dir + "/locked/c.bin: Permission denied", true},
        {"--capture=/dev/null", "cannot write the capture to /dev/null: not a regular file"},
        {"--capture=", "--capture= needs a file name"},
        {"--capture", "--capture needs a file name"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> argv = refusal.as_user ? as_user : std::vector<std::string>{};
        argv.push_back(TELLVANE_PATH);
        argv.push_back(refusal.argument);
        const test_support::ProcessResult result =
            test_support::run_process(argv, {.environment = {{"DISPLAY", std::nullopt},
                                                             {"WAYLAND_DISPLAY", std::nullopt},
                                                             {"QT_QPA_PLATFORM", std::nullopt}}});
        ASSERT_FALSE(result.timed_out) << refusal.argument;
        EXPECT_EQ(result.exit_code, 2) << refusal.argument << "\nstderr: " << result.err;
        EXPECT_NE(result.err.find("tellvane: " + refusal.err_contains), std::string::npos)
            << refusal.argument << "\nstderr: " << result.err;
        EXPECT_EQ(result.err.find("display"), std::string::npos) << "the window was reached first: " << result.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/elsewhere.bin")) << "the link was followed";
    EXPECT_FALSE(fs::exists(dir + "/locked/c.bin")) << "a file was made where the user may not write";
}

// A small file system of its own, which the capture fills: it stops with one line that says why
// and how far it got, the bytes written stay, and the program receives on and ends normally.
TEST_F(CaptureProgramTest, AFullFileSystemStopsTheCaptureAndNotTheProgram)
{
    const std::string mount_point = (scratch_.path() / "small").string();
    fs::create_directory(mount_point);
    if (::mount("tellvane-capture", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "): run the test as root, or in a container allowed to mount, to see a full file system";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};

    const std::string capture = mount_point + "/c.bin";
    launch({"--capture=" + capture});
    start_first();
    const std::size_t syncs = wait_for_reception(capture, 0);
    ASSERT_GE(syncs, 1u);
    const Bytes fed = pseudo_random(256 * 1024, 3);
    line_.send(fed);

    // Qt may have had its own word first.
    std::string said;
    for (int line = 0; line < 50 && said.find("capture stopped") == std::string::npos; ++line) {
        said = program_->read_line(30s);
        if (said.empty())
            break;
    }
    const std::regex stopped("tellvane: capture stopped after ([0-9]+) bytes: " + capture +
                             ": no space left on device");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(said, match, stopped)) << "the program said: " << said;
    const std::uintmax_t kept = std::stoull(match[1]);
    EXPECT_EQ(size_of(capture), kept) << "the bytes written before the file system filled did not stay";
    EXPECT_GT(kept, syncs);

    // Still receiving: more bytes are taken from the line, and Esc ends the program as ever.
    line_.send(pseudo_random(4096, 4));
    EXPECT_EQ(::kill(program_->pid(), 0), 0) << "the program ended";
    EXPECT_EQ(end_with_escape(), 0);
    const std::string rest = output();
    EXPECT_EQ(rest.find("capture stopped"), std::string::npos) << "said more than once:\n" << rest;
    EXPECT_NE(rest.find("bytes read were not written to " + capture), std::string::npos) << rest;
    const Bytes captured = read_file(capture);
    expect_sync_then(captured, 0, Bytes(fed.begin(), fed.begin() + static_cast<std::ptrdiff_t>(kept - syncs)));
}

}  // namespace
