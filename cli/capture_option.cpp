/*
 * Hands --capture to the shared option taker with its file name marked as needed, and wraps the
 * path it returns.
 */
#include "capture_option.h"

#include "file_option.h"

namespace tellvane::capture {

std::optional<CaptureOption> take_capture_option(int& argc, char** argv, std::string& problem)
{
    std::optional<std::string> file = take_file_option(argc, argv, "--capture", FileValue::Needed, problem);
    return file ? std::optional<CaptureOption>(CaptureOption{*file}) : std::nullopt;
}

}  // namespace tellvane::capture
