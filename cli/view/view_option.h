// --view and --frame-gap=MS: taken out of the arguments before the rest of the command line is
// read, since --view opens the window like a run without options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tellvane::view {

struct ViewOption {
    // --frame-gap in nanoseconds; nothing for the line rate's own gap.
    std::optional<std::int64_t> gap_ns;
};

// The least and most --frame-gap takes, in milliseconds.
inline constexpr double kLeastGapMs = 1.0;
inline constexpr double kMostGapMs = 60'000.0;

// Removes --view, --frame-gap=MS and --frame-gap MS from argv before a "--" (argc shrinks); the
// last gap counts. Nothing when --view was not given; `problem` is set for a gap that is not a
// number of milliseconds within bounds, or one given without --view.
std::optional<ViewOption> take_view_option(int& argc, char** argv, std::string& problem);

}  // namespace tellvane::view
