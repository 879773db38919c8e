// --view and --frame-gap are taken out of the arguments; a gap that is no number of milliseconds
// within bounds, or one without --view, is refused with a reason.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "view_option.h"

namespace {

struct Case {
    std::vector<std::string> arguments;
    bool view;
    std::int64_t gap_ns;  // -1: the line's own
    std::vector<std::string> left;
    std::string problem;  // part of it, empty for none
};

class ViewOption : public testing::TestWithParam<Case> {};

TEST_P(ViewOption, IsTakenOutOrRefused)
{
    const Case& c = GetParam();
    std::vector<std::string> storage = c.arguments;
    storage.insert(storage.begin(), "tellvane");
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    std::string problem;
    const auto option = tellvane::view::take_view_option(argc, argv.data(), problem);
    if (!c.problem.empty()) {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_FALSE(option);
        return;
    }
    EXPECT_EQ(problem, "");
    EXPECT_EQ(option.has_value(), c.view);
    if (option)
        EXPECT_EQ(option->gap_ns.value_or(-1), c.gap_ns);
    std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ViewOption,
    testing::Values(Case{{}, false, -1, {}, ""}, Case{{"--view"}, true, -1, {}, ""},
                    Case{{"--view", "--trace"}, true, -1, {"--trace"}, ""},
                    Case{{"--frame-gap=2.5", "--view"}, true, 2'500'000, {}, ""},
                    Case{{"--view", "--frame-gap", "40"}, true, 40'000'000, {}, ""},
                    Case{{"--", "--view"}, false, -1, {"--", "--view"}, ""},
                    Case{{"--view", "--frame-gap=0.5"}, false, -1, {}, "from 1 ms"},
                    Case{{"--view", "--frame-gap=soon"}, false, -1, {}, "not a number of milliseconds"},
                    Case{{"--view", "--frame-gap="}, false, -1, {}, "not a number of milliseconds"},
                    Case{{"--view", "--frame-gap"}, false, -1, {}, "needs a number"},
                    Case{{"--frame-gap=5"}, false, -1, {}, "give it with --view"}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name = "case" + std::to_string(info.index);
        for (const std::string& argument : info.param.arguments)
            for (char c : argument)
                name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
