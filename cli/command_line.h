// The program's command line. Answered before any window system is reached, so --help,
// --version and --list-ports work without a display.
#pragma once

#include <optional>
#include <ostream>

namespace tellvane {

// Empty when the program should go on and open its dialog (no arguments, or --view, which it
// takes out of argv and starts); otherwise the exit status after answering: 0 for an answer, 2
// for a command line it refuses.
std::optional<int> answer_command_line(int& argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tellvane
