#include "capture_option.h"

#include <cstring>

namespace tellvane::capture {

std::optional<CaptureOption> take_capture_option(int& argc, char** argv, std::string& problem)
{
    constexpr const char kName[] = "--capture";
    constexpr std::size_t kLength = sizeof kName - 1;
    std::optional<CaptureOption> option;
    int kept = argc > 0 ? 1 : 0;
    bool options_end = false;
    for (int i = kept; i < argc; ++i) {
        const char* argument = argv[i];
        if (!options_end && std::strcmp(argument, "--") == 0)
            options_end = true;
        if (!options_end && std::strcmp(argument, kName) == 0) {
            if (i + 1 < argc) {
                option = CaptureOption{argv[++i]};
            } else {
                problem = "--capture needs a file name: --capture=FILE.";
                option = CaptureOption{};
            }
        } else if (!options_end && std::strncmp(argument, kName, kLength) == 0 && argument[kLength] == '=') {
            option = CaptureOption{argument + kLength + 1};
        } else {
            argv[kept++] = argv[i];
        }
    }
    if (option && option->path.empty() && problem.empty())
        problem = "--capture= needs a file name.";
    argc = kept;
    if (argc >= 0 && argv)
        argv[argc] = nullptr;
    return option;
}

}  // namespace tellvane::capture
