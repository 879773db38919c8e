// Runs a program to its end with a deadline; a program still running at the
// deadline is killed and reported, so a hanging compiler cannot hang CI.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally
    bool timedOut = false;
    std::string output;  // stdout and stderr together
};

ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30));
