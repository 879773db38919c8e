#include "view_option.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tellvane::view {
namespace {

constexpr std::string_view kView = "--view";
constexpr std::string_view kGap = "--frame-gap";

std::optional<std::int64_t> parse_gap(std::string_view text, std::string& problem)
{
    double ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(ms)) {
        problem = "--frame-gap=" + std::string(text) + ": not a number of milliseconds (for example --frame-gap=5).";
        return std::nullopt;
    }
    if (ms < kLeastGapMs || ms > kMostGapMs) {
        problem = "--frame-gap=" + std::string(text) +
                  ": the gap must be from 1 ms (the least pause this program can tell) to 60000 ms.";
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround(ms * 1e6));
}

}  // namespace

std::optional<ViewOption> take_view_option(int& argc, char** argv, std::string& problem)
{
    bool view = false;
    bool gap_given = false;
    std::optional<std::int64_t> gap;
    int kept = argc > 0 ? 1 : 0;
    bool options_end = false;
    for (int i = kept; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!options_end && argument == "--")
            options_end = true;
        if (options_end) {
            argv[kept++] = argv[i];
        } else if (argument == kView) {
            view = true;
        } else if (argument == kGap) {
            gap_given = true;
            if (i + 1 < argc)
                gap = parse_gap(argv[++i], problem);
            else
                problem = "--frame-gap needs a number of milliseconds: --frame-gap=MS.";
        } else if (argument.starts_with(kGap) && argument[kGap.size()] == '=') {
            gap_given = true;
            gap = parse_gap(argument.substr(kGap.size() + 1), problem);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (argv)
        argv[argc] = nullptr;
    if (problem.empty() && gap_given && !view)
        problem = "--frame-gap sets the gap of the line view: give it with --view.";
    if (!view || !problem.empty())
        return std::nullopt;
    return ViewOption{gap};
}

}  // namespace tellvane::view
