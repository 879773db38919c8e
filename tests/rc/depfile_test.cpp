// The build rule reruns the compiler only through the depfile: it must list
// every input, written so that make and ninja read the paths back whole.
#include "compile_helper.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test_support::read_bytes;
using test_support::ScratchDir;

TEST(Depfile, ListsScriptIncludesAndIcons)
{
    ScratchDir dir{"rc"};
    dir.write("ids.h", "#define IDI 5\n");
    dir.write_bytes("art/app.ico", read_bytes(TELLVANE_ICON_PATH));
    const auto compiled =
        compileText(dir, "#include \"ids.h\"\n#include \"rc/rcdefs.h\"\nIDI ICON \"art\\\\app.ico\"\n");
    const auto has = [&](const std::filesystem::path& path) {
        return std::any_of(compiled.dependencies.begin(), compiled.dependencies.end(),
                           [&](const auto& dep) { return std::filesystem::equivalent(dep, path); });
    };
    EXPECT_TRUE(has(dir.path() / "main.rc"));
    EXPECT_TRUE(has(dir.path() / "ids.h"));
    EXPECT_TRUE(has(std::filesystem::path(TELLVANE_RC_INCLUDE_DIR) / "rc" / "rcdefs.h"));
    EXPECT_TRUE(has(dir.path() / "art" / "app.ico"));
}

TEST(Depfile, EscapesSpacesAndDollars)
{
    const std::string text = rcc::make_depfile("/out/a b.cpp", {"/src/my res/x$y.rc"});
    EXPECT_EQ(text, "/out/a\\ b.cpp: \\\n  /src/my\\ res/x$$y.rc\n");
}

}  // namespace
