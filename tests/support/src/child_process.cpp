/*
 * Starts a program with pipes on its standard streams, feeds and reads it under time limits, and
 * reaps it. The constructor spawns the child and keeps the parent's pipe ends and the process id;
 * from then on -1 stands for a closed descriptor or a child already reaped, so a second close or
 * wait finds nothing to do. run_process is the one-shot form: it closes the child's input, drains
 * both outputs side by side so that neither pipe can fill up and block the child, then waits for
 * the exit in what is left of the deadline.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// A change with a value replaces or adds a variable, one without a value only removes it: with A
// set to "1" and B given no value, both inherited entries go and A=1 is appended.
std::vector<std::string> changed_environment(const EnvironmentChanges& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            entries.push_back(name + "=" + *value);
    return entries;
}

// Never negative, because poll takes a negative timeout as "wait for ever". Fractions are cut off:
// 0.9 ms left counts as 0.
int milliseconds_left(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Has no destructor: whoever takes an end must close it. Close-on-exec keeps the parent's ends out
// of the child, which would otherwise hold its own input open and never see it end.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
{
    Pipe input, output;
    std::optional<Pipe> errors;
    if (options.errors == ChildErrors::Piped)
        errors.emplace();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec; dup2 gives the child its own copies without that flag.
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    if (errors)
        posix_spawn_file_actions_adddup2(&actions, errors->write, STDERR_FILENO);
    else if (options.errors == ChildErrors::IntoOutput)
        posix_spawn_file_actions_adddup2(&actions, output.write, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // envp will point into these strings, so they must stay alive and unchanged until posix_spawn
    // has returned.
    std::vector<std::string> environment = changed_environment(options.environment);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number instead of setting errno, and takes args[0] as a path
    // without searching PATH.
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here too: while the parent holds a write end, reading the
    // output never reaches its end.
    close(input.read);
    close(output.write);
    if (errors)
        close(errors->write);
    input_ = input.write;
    output_ = output.read;
    errors_ = errors ? errors->read : -1;
    if (spawned != 0) {
        // A constructor that throws gets no destructor call, so the parent's ends are closed by
        // hand.
        pid_ = -1;
        close_fd(input_);
        close_fd(output_);
        close_fd(errors_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
}

// Input goes first, so that a child reading it sees the end; the outputs stay open until the child
// is reaped, so its last words do not meet a broken pipe.
ChildProcess::~ChildProcess()
{
    close_fd(input_);
    if (pid_ > 0)
        terminate();
    close_fd(output_);
    close_fd(errors_);
}

void ChildProcess::close_input()
{
    close_fd(input_);
}

// Returns fewer than `count` bytes when time runs out, the output ends or a read fails. With no
// time left poll still reports bytes already waiting, so a zero timeout takes what is there.
std::string ChildProcess::read(std::size_t count, std::chrono::milliseconds timeout)
{
    std::string text;
    const auto end = Clock::now() + timeout;
    while (text.size() < count && output_ >= 0) {
        pollfd fd{output_, POLLIN, 0};
        const int ready = poll(&fd, 1, milliseconds_left(end));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, std::min(sizeof buffer, count - text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The newline is dropped, so an empty line and a timeout both give an empty string; a line cut
// short by the timeout comes back as far as it got.
std::string ChildProcess::read_line(std::chrono::milliseconds timeout)
{
    // A byte at a time, so that nothing after the line is taken from the pipe.
    std::string text;
    const auto end = Clock::now() + timeout;
    for (;;) {
        const std::string next = read(1, std::chrono::milliseconds(milliseconds_left(end)));
        if (next.empty() || next[0] == '\n')
            return text;
        text += next;
    }
}

// Gives the exit status, or -1 when a signal ended the child or there is none to wait for. The
// pidfd turns readable when the process ends, which lets poll bound the wait.
int ChildProcess::wait_exit(std::chrono::milliseconds deadline)
{
    if (pid_ <= 0)
        return -1;
    const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    pollfd exited{pid_fd, POLLIN, 0};
    if (pid_fd < 0 || poll(&exited, 1, static_cast<int>(deadline.count())) != 1) {
        timed_out_ = true;
        // The child is not reaped yet, so its process id cannot have passed to another process.
        kill(pid_, SIGKILL);
    }
    if (pid_fd >= 0)
        close(pid_fd);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::terminate()
{
    if (pid_ <= 0)
        return;
    // A child that ignores SIGTERM is killed by wait_exit once its default deadline has passed.
    kill(pid_, SIGTERM);
    wait_exit();
}

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options)
{
    ChildProcess child(argv,
                       {options.environment, options.merge_output ? ChildErrors::IntoOutput : ChildErrors::Piped});
    child.close_input();
    ProcessResult result;
    const auto end = Clock::now() + options.deadline;
    pollfd fds[2] = {{child.output_, POLLIN, 0}, {child.errors_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int left = milliseconds_left(end);
        if (left == 0) {
            result.timed_out = true;
            break;
        }
        if (poll(fds, 2, left) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        for (int i = 0; i < 2; ++i) {
            // A hang-up may still leave bytes in the pipe, so it is read until read returns 0.
            // Setting the entry's fd to -1 then makes poll skip it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                fds[i].fd = -1;  // closed by the child: it is ending
        }
    }
    // Both outputs closed, or the deadline passed: the exit is waited for within what is left.
    result.exit_code = child.wait_exit(std::chrono::milliseconds(milliseconds_left(end)));
    result.timed_out = result.timed_out || child.timed_out();
    return result;
}

}  // namespace test_support
