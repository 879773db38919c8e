// Runs a program to its end with its own environment and a deadline; one still running at the
// deadline is killed and reported, so a hanging program cannot hang the suite.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProgramResult {
    int exit_code = -1;  // -1 when it did not exit normally
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Variables to change in the test's environment: a value sets one, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

ProgramResult run_program(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {},
                          std::chrono::milliseconds deadline = std::chrono::seconds(30));
