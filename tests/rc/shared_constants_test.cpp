// The resource script's preprocessor reads style and id numbers from rcdefs.h as macros; C++
// code reads the same numbers as typed constants from the framework and Win32 headers. The two
// cannot include each other (the macros would clobber the typed names), so this keeps them
// equal: every name defined on both sides must carry the same value.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

using Values = std::map<std::string, unsigned long long>;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every match of `pattern` whose first group is a name and second a number (decimal or 0x hex,
// with an optional u suffix).
Values Collect(const std::string& path, const std::regex& pattern)
{
    Values values;
    const std::string text = ReadFile(path);
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        values[(*it)[1]] = std::stoull((*it)[2], nullptr, 0);
    return values;
}

TEST(SharedConstants, ResourceMacrosAgreeWithTheTypedConstants)
{
    const Values macros =
        Collect(TELLVANE_RCDEFS_PATH, std::regex(R"(#define\s+(\w+)\s+((?:0x[0-9A-Fa-f]+|\d+))u?\b)"));
    ASSERT_FALSE(macros.empty()) << "no #define read from " << TELLVANE_RCDEFS_PATH;

    const std::regex typed(R"(inline\s+constexpr\s+\w+\s+(\w+)\s*=\s*((?:0x[0-9A-Fa-f]+|\d+))u?\s*;)");
    bool anyShared = false;
    for (const char* header : {TELLVANE_AFX_CONSTANTS_PATH, TELLVANE_WIN32_COMM_PATH}) {
        for (const auto& [name, value] : Collect(header, typed)) {
            auto macro = macros.find(name);
            if (macro == macros.end())
                continue;
            anyShared = true;
            EXPECT_EQ(macro->second, value) << name << " differs between rcdefs.h and " << header;
        }
    }
    EXPECT_TRUE(anyShared) << "no name is defined on both sides: has a header moved?";
}

}  // namespace
