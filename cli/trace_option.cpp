#include "trace_option.h"

#include <cstring>

namespace tellvane::trace {

std::optional<TraceOption> take_trace_option(int& argc, char** argv, std::string& problem)
{
    std::optional<TraceOption> option;
    int kept = argc > 0 ? 1 : 0;
    bool options_end = false;
    for (int i = kept; i < argc; ++i) {
        const char* argument = argv[i];
        if (!options_end && std::strcmp(argument, "--") == 0)
            options_end = true;
        if (!options_end && std::strcmp(argument, "--trace") == 0) {
            option = TraceOption{};
        } else if (!options_end && std::strncmp(argument, "--trace=", 8) == 0) {
            if (argument[8] == '\0')
                problem = "--trace= needs a file name; --trace alone writes to standard error.";
            option = TraceOption{argument + 8};
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (argc >= 0 && argv)
        argv[argc] = nullptr;
    return option;
}

}  // namespace tellvane::trace
