/*
 * Spawns a program with stdout and stderr joined on one pipe, collects what it writes and turns
 * its wait status into a ProcessResult. Control passes through three stages: reading until the
 * pipe closes, waiting on a process descriptor for the exit, then reaping with waitpid. The first
 * two share one steady-clock end point, fixed after the spawn, so the second gets just the time
 * the first left over.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds deadline)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the program keeps stdout and stderr while both
    // original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never return 0 after the child closes its
    // own.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }

    ProcessResult result;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) < 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0)
            break;  // the child closed its end: it is exiting
    }
    close(pipeFds[0]);
    // Its output closed; its exit is waited for within the same deadline.
    if (!result.timedOut) {
        // waitpid takes no time-out, but a pidfd turns readable when the process exits, so poll
        // can bound the wait.
        const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd fd{pidFd, POLLIN, 0};
        // Clamped to 0 because a negative time-out makes poll wait without limit.
        if (pidFd < 0 || poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) {
            result.timedOut = pidFd >= 0;
            if (result.timedOut)
                kill(pid, SIGKILL);
        }
        if (pidFd >= 0)
            close(pidFd);
    }
    int status = 0;
    // Reaps a killed child too; death by a signal leaves exitCode at -1.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
