// --capture=FILE (or --capture FILE): taken out of the arguments beside --trace, before the rest
// of the command line is read, since it opens the window like a run without options.
#pragma once

#include <optional>
#include <string>

namespace tellvane::capture {

struct CaptureOption {
    std::string path;
};

// Removes every --capture=FILE and --capture FILE from argv (argc shrinks); the last one counts.
// Nothing when none was given; `problem` is set when one lacks its file name.
std::optional<CaptureOption> take_capture_option(int& argc, char** argv, std::string& problem);

}  // namespace tellvane::capture
