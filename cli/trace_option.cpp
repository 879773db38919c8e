/*
 * Passes --trace to take_file_option and wraps the name found; an empty name still yields a
 * TraceOption, not nothing.
 */
#include "trace_option.h"

#include "file_option.h"

namespace tellvane::trace {

std::optional<TraceOption> take_trace_option(int& argc, char** argv, std::string& problem)
{
    std::optional<std::string> file = take_file_option(argc, argv, "--trace", FileValue::MayBeLeftOut, problem);
    return file ? std::optional<TraceOption>(TraceOption{*file}) : std::nullopt;
}

}  // namespace tellvane::trace
