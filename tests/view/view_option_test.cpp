// --view and --frame-gap are taken out of the arguments; a gap that is no number of milliseconds
// within bounds, or one without --view, is refused with a reason.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "test_support/argument_vector.h"
#include "view_option.h"

namespace {

struct Case {
    std::vector<std::string> arguments;
    bool view;
    std::int64_t gap_ns;  // -1: the line's own
    std::vector<std::string> left;
    std::string problem;  // part of it, empty for none
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << testing::PrintToString(c.arguments);
}

class ViewOption : public testing::TestWithParam<Case> {};

TEST_P(ViewOption, IsTakenOutOrRefused)
{
    const Case& c = GetParam();
    std::vector<std::string> words = c.arguments;
    words.insert(words.begin(), "tellvane");
    test_support::ArgumentVector arguments(words);
    std::string problem;
    const auto option = tellvane::view::take_view_option(arguments.argc, arguments.argv(), problem);
    if (!c.problem.empty()) {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_FALSE(option);
        return;
    }
    EXPECT_EQ(problem, "");
    EXPECT_EQ(option.has_value(), c.view);
    if (option) {
        EXPECT_EQ(option->gap_ns.value_or(-1), c.gap_ns);
    }
    std::vector<std::string> left = c.left;
    left.insert(left.begin(), "tellvane");
    EXPECT_EQ(arguments.left(), left);
    EXPECT_TRUE(arguments.ends_at_argc());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ViewOption,
    testing::Values(
        Case{{}, false, -1, {}, ""}, Case{{"--view"}, true, -1, {}, ""},
        Case{{"--view", "--trace"}, true, -1, {"--trace"}, ""},
        Case{{"--frame-gap=2.5", "--view"}, true, 2'500'000, {}, ""},
        Case{{"--view", "--frame-gap", "40"}, true, 40'000'000, {}, ""},
        Case{{"--", "--view"}, false, -1, {"--", "--view"}, ""},
        Case{{"--view", "--frame-gap=0.5"}, false, -1, {}, "from 1 ms"},
        Case{{"--view", "--frame-gap=soon"}, false, -1, {}, "not a number of milliseconds"},
        Case{{"--view", "--frame-gap="}, false, -1, {}, "--frame-gap= needs a number of milliseconds."},
        Case{{"--view", "--frame-gap"}, false, -1, {}, "--frame-gap needs a number of milliseconds: --frame-gap=MS."},
        Case{{"--view=yes"}, false, -1, {}, "--view takes no value"},
        Case{{"--view="}, false, -1, {}, "--view takes no value"}, Case{{"--viewer"}, false, -1, {"--viewer"}, ""},
        Case{{"--frame-gap=5"}, false, -1, {}, "give it with --view"}),
    [](const testing::TestParamInfo<Case>& param) {
        std::string name = "case" + std::to_string(param.index);
        for (const std::string& argument : param.param.arguments)
            for (char c : argument)
                name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
