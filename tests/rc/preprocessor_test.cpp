// The preprocessor subset: conditionals, macro expansion, includes, and
// line numbers that stay true across comments, continuations and includes.
#include "compile_helper.h"

#include <gtest/gtest.h>

namespace {

using test_support::ScratchDir;

// Each script defines dialog 1 with a caption that tells which branch was kept.
std::string captionOf(const std::string& script)
{
    // The script must leave CAPTION_TEXT defined as a quoted string. The newline put before the
    // dialog ends the script's last directive, which would otherwise swallow the statement.
    const auto compiled = compileText(script + "\n1 DIALOGEX 0, 0, 1, 1\nCAPTION CAPTION_TEXT\nBEGIN\nEND\n");
    return compiled.dialogs.at(0).caption;
}

struct ConditionalCase {
    const char* script;
    const char* kept;
};

// The rows show results as well as branches: V - 2 is 0 and so false, and defined(A) & !defined B
// is 1 & 1. Under #if 0, the absent header and the unknown directive would be errors if the
// skipped lines were acted on.
const ConditionalCase kConditionals[] = {
    {"#define A\n#ifdef A\n#define CAPTION_TEXT \"yes\"\n#else\n#define CAPTION_TEXT \"no\"\n#endif", "yes"},
    {"#ifdef A\n#define CAPTION_TEXT \"yes\"\n#else\n#define CAPTION_TEXT \"no\"\n#endif", "no"},
    {"#ifndef A\n#define CAPTION_TEXT \"yes\"\n#endif", "yes"},
    {"#define A\n#undef A\n#ifndef A\n#define CAPTION_TEXT \"gone\"\n#endif", "gone"},
    {"#if 0\n#include \"absent.h\"\n#frobnicate\n#else\n#define CAPTION_TEXT \"else\"\n#endif", "else"},
    {"#define V 2\n#if V - 2\n#define CAPTION_TEXT \"nonzero\"\n#else\n#define CAPTION_TEXT \"zero\"\n#endif", "zero"},
    {"#define A\n#if defined(A) & !defined B\n#define CAPTION_TEXT \"both\"\n#endif", "both"},
    {"#if UNDEFINED_NAME\n#define CAPTION_TEXT \"no\"\n#else\n#define CAPTION_TEXT \"names count as 0\"\n#endif",
     "names count as 0"},
    // An inactive outer block keeps its inner #else inactive too.
    {"#if 0\n#ifdef A\n#else\n#define CAPTION_TEXT \"wrong\"\n#endif\n#endif\n#ifndef CAPTION_TEXT\n#define "
     "CAPTION_TEXT \"outer\"\n#endif",
     "outer"},
};

TEST(Preprocessor, ConditionalsKeepTheRightBranch)
{
    for (const auto& c : kConditionals) {
        SCOPED_TRACE(c.script);
        // Each script runs in a compile of its own, so the macros of one row cannot leak into the
        // next.
        EXPECT_EQ(captionOf(c.script), c.kept);
    }
}

TEST(Preprocessor, MacrosExpandInsideExpressions)
{
    const auto compiled = compileText("#define BASE 100\n"
                                      "#define NEXT (BASE + 1)\n"
                                      "#define NEXT (BASE + 1)\n"  // the same definition again is allowed
                                      "#define SUM 1 + \\\n  2\n"
                                      "NEXT DIALOGEX 0, 0, SUM, -SUM\nBEGIN\nEND\n");
    // Fatal, because the lines below index the first dialog.
    ASSERT_EQ(compiled.dialogs.size(), 1u);
    // NEXT becomes (100 + 1), so a macro built on another works even as a statement's id.
    EXPECT_EQ(compiled.dialogs[0].id, 101u);
    // The backslash joins the two lines of SUM into 1 + 2.
    EXPECT_EQ(compiled.dialogs[0].cx, 3);
    EXPECT_EQ(compiled.dialogs[0].cy, 1);  // -1 + 2: macros are text, as in C
}

TEST(Preprocessor, DifferentRedefinitionIsAnError)
{
    // Only a changed body is refused; the test above repeats a definition unchanged and compiles.
    EXPECT_THROW(compileText("#define A 1\n#define A 2\n"), rcc::CompileError);
}

// A macro that names itself stops expanding instead of looping for ever.
TEST(Preprocessor, SelfReferenceEndsAsAnUnknownName)
{
    try {
        compileText("#define LOOP LOOP\nLOOP DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n");
        FAIL() << "compiled";
    } catch (const rcc::CompileError& error) {
        EXPECT_EQ(error.where().line, 2);
        EXPECT_NE(error.message().find("'LOOP' is not defined"), std::string::npos);
    }
}

TEST(Preprocessor, IncludeLooksBesideTheIncluderFirstAndHonoursPragmaOnce)
{
    ScratchDir dir{"rc"};
    dir.write("ids.h", "#pragma once\n#define ID 7\n");
    dir.write("other/ids.h", "#define ID 8\n");
    const auto compiled = rcc::compile_script(
        dir.write("main.rc", "#include \"ids.h\"\n#include \"ids.h\"\nID DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n"),
        {dir.path() / "other"});
    // The header beside main.rc gives 7 and the one in the directory passed to the compiler gives
    // 8, so 7 shows which was searched first.
    EXPECT_EQ(compiled.dialogs.at(0).id, 7u);
}

TEST(Preprocessor, SelfIncludeIsStoppedWithAnError)
{
    ScratchDir dir{"rc"};
    const auto script = dir.write("main.rc", "#include \"main.rc\"\n");
    EXPECT_THROW(rcc::compile_script(script, {}), rcc::CompileError);
}

struct LineCase {
    const char* name;
    const char* script;
    int line;
};

// Where an error is reported after things that span or hide lines.
const LineCase kLineCases[] = {
    {"after a block comment", "/* one\n two\n three */\nBAD", 4},
    {"after a continued #define", "#define X 1 + \\\n 2\nBAD", 3},
    {"inside a continued #define's use", "#define X 1 \\\n + NOPE\nX DIALOGEX 0, 0, 1, 1", 3},
    {"after a line comment", "// c\n// c\n\nBAD", 4},
    {"after CRLF line ends", "// c\r\n\r\nBAD", 3},
};

TEST(Preprocessor, LineNumbersStayTrue)
{
    for (const auto& c : kLineCases) {
        SCOPED_TRACE(c.name);
        try {
            compileText(c.script);
            // Does not end the test, so one script that wrongly compiles does not hide the results
            // of the rest.
            ADD_FAILURE() << "compiled";
        } catch (const rcc::CompileError& error) {
            EXPECT_EQ(error.where().line, c.line) << error.what();
        }
    }
}

}  // namespace
