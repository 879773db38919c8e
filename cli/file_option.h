// Options that name a file the program writes (--trace[=FILE], --capture=FILE), and the line
// view's (--view, --frame-gap=MS): taken out of the arguments before the rest of the command line
// is read, since the standard parser can express neither a value that may be left out nor
// options that open the window like a run without any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tellvane {

enum class FileValue {
    MayBeLeftOut,  // `--trace` alone, or `--trace=FILE`
    Needed,        // `--capture=FILE` or `--capture FILE`
};

// How a message names the value: "a file name" and "FILE" for the files.
struct ValueWords {
    std::string_view what = "a file name";
    std::string_view placeholder = "FILE";
};

// Removes every `name` with its file from argv before a "--" (argc shrinks); the last one
// counts. Nothing when none was given, an empty name for `name` alone where the file may be left
// out; `problem` is set when a file name is missing.
std::optional<std::string> take_file_option(int& argc, char** argv, std::string_view name, FileValue value,
                                            std::string& problem, ValueWords words = {});

}  // namespace tellvane
