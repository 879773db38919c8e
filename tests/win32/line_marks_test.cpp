// The marks a terminal puts in the data for line errors, taken out again: what the receiver gets
// and which errors are told, also when a mark is split between reads.
#include "line_marks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tellvane::win32::LineMarks;
using Bytes = std::vector<std::uint8_t>;

struct Case {
    const char* name;
    std::vector<Bytes> reads;  // the bytes of each read() in turn
    bool parity_checked;
    Bytes received;
    DWORD errors;
};

std::string hex(const Bytes& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        static const char digits[] = "0123456789abcdef";
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}

// clang-format off
const Case kCases[] = {
    {"plain bytes pass",                 {{0x41, 0x00, 0x42}},                      false, {0x41, 0x00, 0x42}, 0},
    {"a received ff is one ff",          {{0xff, 0xff}},                            false, {0xff},             0},
    {"ff ff 00 00 is data, no break",    {{0xff, 0xff, 0x00, 0x00}},                false, {0xff, 0x00, 0x00}, 0},
    {"a break is a NUL and CE_BREAK",    {{0x41, 0xff, 0x00, 0x00, 0x42}},          false, {0x41, 0x00, 0x42}, CE_BREAK},
    {"a flagged byte without parity",    {{0xff, 0x00, 0x5a}},                      false, {0x5a},             CE_FRAME},
    {"a flagged byte with parity",       {{0xff, 0x00, 0x5a}},                      true,  {0x5a},             CE_RXPARITY},
    {"a flagged ff",                     {{0xff, 0x00, 0xff}},                      false, {0xff},             CE_FRAME},
    {"break and framing together",       {{0xff, 0x00, 0x00, 0xff, 0x00, 0x43}},    false, {0x00, 0x43},       CE_BREAK | CE_FRAME},
    {"split after ff",                   {{0x41, 0xff}, {0x00, 0x00}},              false, {0x41, 0x00},       CE_BREAK},
    {"split after ff 00",                {{0xff, 0x00}, {0x5a, 0x42}},              false, {0x5a, 0x42},       CE_FRAME},
    {"ff ff split",                      {{0x41, 0xff}, {0xff, 0x42}},              false, {0x41, 0xff, 0x42}, 0},
    {"a mark over three reads",          {{0xff}, {0x00}, {0x00}},                  false, {0x00},             CE_BREAK},
    {"empty reads between",              {{0xff}, {}, {0x00}, {}, {0x31}},          false, {0x31},             CE_FRAME},
    {"ff ff then a break, split",        {{0xff, 0xff, 0xff}, {0x00, 0x00}},        false, {0xff, 0x00},       CE_BREAK},
    {"a stray ff keeps what follows",    {{0xff, 0x41}},                            false, {0x41},             0},
};
// clang-format on

class Marks : public testing::TestWithParam<Case> {};

TEST_P(Marks, AreTakenOutAndTold)
{
    const Case& c = GetParam();
    LineMarks marks;
    marks.set_parity_checked(c.parity_checked);
    Bytes received;
    for (Bytes read : c.reads) {
        const std::size_t kept = marks.strip(read.data(), read.size());
        ASSERT_LE(kept, read.size());
        received.insert(received.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    EXPECT_EQ(hex(received), hex(c.received));
    EXPECT_EQ(marks.take_errors(), c.errors);
    EXPECT_EQ(marks.take_errors(), 0u) << "an error told twice";
}

INSTANTIATE_TEST_SUITE_P(Cases, Marks, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case>& param_info) {
    std::string name;
    for (const char* p = param_info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// A flush drops the rest of a mark begun before it: the next bytes are plain.
TEST(MarksAfterAFlush, StartAfresh)
{
    LineMarks marks;
    Bytes first{0x41, 0xff, 0x00};
    EXPECT_EQ(marks.strip(first.data(), first.size()), 1u);
    marks.forget_partial();
    Bytes second{0x00, 0x42};
    ASSERT_EQ(marks.strip(second.data(), second.size()), 2u);
    EXPECT_EQ(hex({second[0], second[1]}), hex({0x00, 0x42}));
    EXPECT_EQ(marks.take_errors(), 0u);
}

}  // namespace
