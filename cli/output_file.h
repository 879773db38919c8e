// The files the program writes what it observes into (its trace, its capture): opened safely,
// before any window, so that a name that cannot be written ends the program first.
#pragma once

#include <optional>
#include <string>

namespace tellvane {

// Opens `path` for writing: a new or existing regular file, emptied as a shell's `>` does, never
// through a symbolic link and never something else (a device, a pipe someone left there). The
// descriptor, or nothing and in `problem` why not and what to do; `what` names the output in it
// ("the trace").
std::optional<int> open_output_file(const std::string& path, const std::string& what, std::string& problem);

// Why a system call failed (errno), as the middle of a message line says it: "no space left on
// device". Not the Win32 error words of the trace.
std::string system_error_words(int error);

}  // namespace tellvane
