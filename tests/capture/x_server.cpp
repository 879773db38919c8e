/*
 * Starts a private Xvfb for one test and drives windows on it by running xdotool as a child
 * process. The constructor blocks until the server has reported its display number through a pipe,
 * so display() is usable as soon as the object exists; the destructor ends the server. The free
 * functions reach that display through xdotool(). focus_window_of has to succeed before
 * press_keys, because keys go wherever the keyboard focus is.
 */
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "test_support/child_process.h"

extern char** environ;

namespace capture_test {
namespace {

// Bounds a search with --sync, which would otherwise wait on for as long as no matching window
// appears.
constexpr std::chrono::milliseconds kXdotoolDeadline{15000};

test_support::ProcessResult xdotool(const XServer& x, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    return test_support::run_process(arguments,
                                     {.environment = {{"DISPLAY", x.display()}}, .deadline = kXdotoolDeadline});
}

}  // namespace

XServer::XServer()
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    // The write end goes to Xvfb as descriptor 3, where it writes its display number.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_CLOEXEC closes both pipe ends when Xvfb is executed; the duplicate made here does not
    // inherit that flag, so descriptor 3 is what survives.
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // -noreset: by default Xvfb starts afresh when its last client leaves (the accessibility
    // bus's launcher connects and leaves at start), and may refuse the program's connection then.
    const char* argv[] = {"Xvfb", "-displayfd",  "3",         "-noreset", "-screen",
                          "0",    "1024x768x24", "-nolisten", "tcp",      nullptr};
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (spawned != 0) {
        ::close(report[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("Xvfb could not be started (scripts/install-deps.sh test): ") +
                                 std::strerror(spawned));
    }
    // The number and its newline may come in two writes.
    std::string reported;
    // One deadline for the whole report, not one for each read.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (reported.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd ready{report[0], POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0)
            break;
        char chunk[16];
        // Zero means end of file. The parent has closed its own write end, so an Xvfb that exits
        // early ends the loop at once.
        const ssize_t got = ::read(report[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        reported.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    if (reported.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not report a display within 15 s");
    // A report of "99\n" becomes ":99", the form DISPLAY takes.
    display_ = ":" + reported.substr(0, reported.find('\n'));
}

XServer::~XServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting after the signal reaps the child and keeps the destructor from returning before
        // the server has gone.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string focus_window_of(const XServer& x, pid_t pid)
{
    const test_support::ProcessResult found =
        xdotool(x, {"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)});
    // xdotool prints one window id on a line; the first is taken when the process has several.
    const std::string window = found.out.substr(0, found.out.find('\n'));
    if (found.exit_code != 0 || window.empty())
        return "";
    // No window manager runs: the window is given the keyboard directly.
    if (xdotool(x, {"windowfocus", "--sync", window}).exit_code != 0)
        return "";
    return window;
}

void press_keys(const XServer& x, const std::vector<std::string>& keys)
{
    std::vector<std::string> arguments = {"key", "--delay", "50"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    const test_support::ProcessResult pressed = xdotool(x, arguments);
    if (pressed.exit_code != 0)
        throw std::runtime_error("xdotool key failed: " + pressed.err);
}

}  // namespace capture_test
