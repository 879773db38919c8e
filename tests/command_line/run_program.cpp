/*
 * Starts a child process with posix_spawn, its standard output and standard error each tied to a
 * pipe, and gathers both until they close or the time is up. The environment is built first, as a
 * changed copy of the caller's, so the calling process keeps its own variables. One poll loop then
 * serves both pipes together, because reading them one after the other could leave the child
 * blocked on a full pipe. The child is reaped last, which yields the exit code.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

std::vector<std::string> changed_environment(const EnvironmentChanges& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // The name is the text before the first '='. With HOME mapped to nullopt, "HOME=/root" is
        // dropped here and not added below; with HOME mapped to "/x", the old entry is dropped
        // too, so the name appears once.
        if (!changes.contains(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            entries.push_back(name + "=" + *value);
    return entries;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                          std::chrono::milliseconds deadline)
{
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes as
    // descriptors 1 and 2 lose that flag and survive.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment = changed_environment(changes);
    // These pointers refer to the strings in environment, which must stay unchanged until the
    // spawn.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // The first argument must be a path, as PATH is not searched. Errors come back as the return
    // value, not in errno.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }

    ProgramResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto end = std::chrono::steady_clock::now() + deadline;
    int open_pipes = 2;
    while (open_pipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        for (int i = 0; i < 2; ++i) {
            // A hangup can arrive without POLLIN, and the read that follows is what reports the
            // end as 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    // Both outputs are closed: the program is ending (or was killed), so this wait is short.
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal, as after the kill above, keeps the exit code at -1.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}
