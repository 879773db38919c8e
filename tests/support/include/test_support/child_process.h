// Other programs run by a test: to their end with a deadline (run_process), or beside the test
// with their standard input and output on pipes (ChildProcess). A program still running at its
// deadline is killed and reported, so a hanging program cannot hang the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Variables to change in the child's environment: a value sets one, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not exit normally
    bool timed_out = false;
    std::string out;  // standard output; with merged output, standard error too, as written
    std::string err;
};

struct RunOptions {
    EnvironmentChanges environment;
    std::chrono::milliseconds deadline = std::chrono::seconds(30);
    bool merge_output = false;
};

// Runs argv[0] (a path) with an empty standard input until it ends or the deadline passes.
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// Where a child's standard error goes.
enum class ChildErrors { Inherited, Piped, IntoOutput };

struct ChildOptions {
    EnvironmentChanges environment;
    ChildErrors errors = ChildErrors::Inherited;
};

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // A child still running gets its input closed and SIGTERM, and is waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void close_input();
    // Up to `count` bytes of standard output; fewer when it closes or the time-out passes.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next line of standard output without its newline; what came of it when the output
    // closed or the time-out passed.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The exit status, -1 when it did not exit normally; one still running at the deadline is
    // killed and reported as timed out.
    int wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    bool timed_out() const { return timed_out_; }
    void terminate();

private:
    friend ProcessResult run_process(const std::vector<std::string>&, const RunOptions&);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    bool timed_out_ = false;
};

}  // namespace test_support
