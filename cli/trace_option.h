// --trace[=FILE]: taken out of the arguments before the rest of the command line is read, since
// its value is optional, which the standard parser cannot express.
#pragma once

#include <optional>
#include <string>

namespace tellvane::trace {

struct TraceOption {
    std::string path;  // empty: standard error
};

// Removes every --trace and --trace=FILE from argv (argc shrinks); the last one counts. Nothing
// when none was given; `problem` is set for --trace= with an empty name.
std::optional<TraceOption> take_trace_option(int& argc, char** argv, std::string& problem);

}  // namespace tellvane::trace
