#include "view_option.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "file_option.h"

namespace tellvane::view {
namespace {

constexpr std::string_view kView = "--view";
constexpr std::string_view kGap = "--frame-gap";

std::optional<std::int64_t> parse_gap(std::string_view text, std::string& problem)
{
    double ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(ms)) {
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
    const std::optional<std::string> view = take_file_option(argc, argv, kView, FileValue::MayBeLeftOut, problem);
    // Any value at all, also an empty one after '='.
    if ((view && !view->empty()) || !problem.empty())
        problem = "--view takes no value: --view, and --frame-gap=MS for the gap.";
    std::optional<std::string> gap_text;
    if (problem.empty())
        gap_text = take_file_option(argc, argv, kGap, FileValue::Needed, problem, {"a number of milliseconds", "MS"});
    std::optional<std::int64_t> gap;
    if (problem.empty() && gap_text)
        gap = parse_gap(*gap_text, problem);
    if (problem.empty() && gap_text && !view)
        problem = "--frame-gap sets the gap of the line view: give it with --view.";
    if (!view || !problem.empty())
        return std::nullopt;
    return ViewOption{gap};
}

}  // namespace tellvane::view
