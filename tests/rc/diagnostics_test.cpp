// Broken scripts, run through the real tellvane_rc: it must fail with
// status 1, name the file and line of the fault, and write no output.
#include "expect_failure.h"
#include "test_support/child_process.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using test_support::ScratchDir;

// One row of the table below: the files to lay out, and the place and text of the error that
// compiling main.rc must give.
struct BrokenScript {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::map<std::string, std::string> files;  // main.rc and whatever it uses
    // Can be an included file rather than main.rc: BadNumberInHeader expects ids.h, where the bad
    // define stands.
    const char* faultFile;
    // Counted from 1.
    int faultLine;
    const char* message;
};

const std::string kDialogHead = "1 DIALOGEX 0, 0, 10, 10\n";

const BrokenScript kBrokenScripts[] = {
    {"UnknownDialogId",
     {{"main.rc", "#include \"ids.h\"\n\nIDD_MISSING DIALOGEX 0, 0, 10, 10\nBEGIN\nEND\n"},
      {"ids.h", "#define IDD_OTHER 5\n"}},
     "main.rc",
     3,
     "'IDD_MISSING' is not defined"},
    {"UnknownControlId",
     {{"main.rc",
       kDialogHead +
           "BEGIN\n    DEFPUSHBUTTON \"OK\", 1, 1, 2, 3, 4\n    PUSHBUTTON \"a\", IDC_NOPE, 1, 2, 3, 4\nEND\n"}},
     "main.rc",
     4,
     "'IDC_NOPE' is not defined"},
    {"UnterminatedString",
     {{"main.rc", kDialogHead + "CAPTION \"abc\nBEGIN\nEND\n"}},
     "main.rc",
     2,
     "unterminated string"},
    {"MissingEndOfDialog",
     {{"main.rc", kDialogHead + "BEGIN\n    PUSHBUTTON \"a\", 5, 1, 2, 3, 4\n"}},
     "main.rc",
     2,
     "missing END"},
    {"MissingOuterEndOfVersion",
     {{"main.rc",
       "1 VERSIONINFO\nFILEVERSION 1,0,0,1\nBEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n"
       "    BEGIN\n      VALUE \"a\", \"b\"\n    END\n  END\n"}},
     "main.rc",
     3,
     "missing END"},
    {"BadNumber", {{"main.rc", "1 DIALOGEX 0, 0, 12x, 10\nBEGIN\nEND\n"}}, "main.rc", 1, "bad number '12x'"},
    {"NumberOutOfRange",
     {{"main.rc", "\n1 DIALOGEX 0, 0, 40000, 10\nBEGIN\nEND\n"}},
     "main.rc",
     2,
     "bad number: dialog width 40000"},
    {"BadNumberInHeader",
     {{"main.rc", "// ids\n#include \"ids.h\"\n"}, {"ids.h", "#define IDD_A 1\n#define IDD_X 0x\n"}},
     "ids.h",
     2,
     "bad number '0x'"},
    {"MissingIconFile", {{"main.rc", "\n1 ICON \"absent.ico\"\n"}}, "main.rc", 2, "cannot open icon file"},
    {"BadIconFile",
     {{"main.rc", "1 ICON \"bad.ico\"\n"}, {"bad.ico", "this is not an icon"}},
     "main.rc",
     1,
     "bad icon file"},
    {"UnknownStatement", {{"main.rc", "\nSTRINGTABLE\nBEGIN\nEND\n"}}, "main.rc", 2, "unknown statement 'STRINGTABLE'"},
    {"UnknownControlStatement",
     {{"main.rc", kDialogHead + "BEGIN\n    RADIOBUTTON \"a\", 5, 1, 2, 3, 4\nEND\n"}},
     "main.rc",
     3,
     "control statement 'RADIOBUTTON'"},
    {"UnknownDialogStatement",
     {{"main.rc", kDialogHead + "MENU 5\nBEGIN\nEND\n"}},
     "main.rc",
     2,
     "dialog statement 'MENU'"},
    {"ResourceWithoutId",
     {{"main.rc", "// no id\nDIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n"}},
     "main.rc",
     2,
     "needs a resource id"},
    {"UnknownResourceType", {{"main.rc", "1 BITMAP \"a.bmp\"\n"}}, "main.rc", 1, "resource type 'BITMAP'"},
    {"IfWithoutEndif",
     {{"main.rc", "#include \"ids.h\"\n"}, {"ids.h", "#ifdef X\n#define Y 1\n"}},
     "ids.h",
     1,
     "#if without #endif"},
    {"FunctionLikeMacro", {{"main.rc", "#define MAKE(a) a\n"}}, "main.rc", 1, "function-like macro"},
    {"MissingInclude",
     {{"main.rc", "\n\n#include \"nothere.h\"\n"}},
     "main.rc",
     3,
     "cannot find include file 'nothere.h'"},
    {"UnknownDirective", {{"main.rc", "#frobnicate\n"}}, "main.rc", 1, "unknown preprocessor directive"},
    {"UnterminatedComment", {{"main.rc", "\n/* no end\n\n"}}, "main.rc", 2, "unterminated comment"},
    {"UnknownEscape", {{"main.rc", kDialogHead + "CAPTION \"a\\qb\"\nBEGIN\nEND\n"}}, "main.rc", 2, "unknown escape"},
    {"DuplicateDialogId",
     {{"main.rc", kDialogHead + "BEGIN\nEND\n" + kDialogHead + "BEGIN\nEND\n"}},
     "main.rc",
     4,
     "duplicate DIALOGEX id 1"},
    {"NulInsideVersionValue",
     {{"main.rc", "1 VERSIONINFO\nBEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n"
                  "      VALUE \"Comments\", \"cut\\0short\"\n    END\n  END\nEND\n"}},
     "main.rc",
     7,
     "NUL inside a version value"},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BrokenScript& broken, std::ostream* out)
{
    *out << broken.name;
}

class CompilerDiagnostics : public testing::TestWithParam<BrokenScript> {};

// Every file of the row has to be on disk before the compiler starts, since main.rc may include
// the others. Each row gets its own ScratchDir object.
TEST_P(CompilerDiagnostics, FailsNamingFileAndLine)
{
    const BrokenScript& broken = GetParam();
    ScratchDir dir{"rc"};
    for (const auto& [name, content] : broken.files)
        dir.write(name, content);
    expectCompileFailure(dir, broken.faultFile, broken.faultLine, broken.message);
}

// A new row in the table becomes a test of its own with no further code.
INSTANTIATE_TEST_SUITE_P(BrokenScripts, CompilerDiagnostics, testing::ValuesIn(kBrokenScripts),
                         [](const testing::TestParamInfo<BrokenScript>& param) {
                             // Without this, GoogleTest would number the cases, and inserting a
                             // row would rename those after it. With it, a test reads
                             // BrokenScripts/CompilerDiagnostics.FailsNamingFileAndLine/BadNumber.
                             return std::string(param.param.name);
                         });

// Status 2 sets a wrong command line apart from status 1, which a broken script gives.
TEST(CompilerCommandLine, UsageErrorsExitWithStatus2)
{
    // In turn: no arguments at all, a script without an output, and an unknown option. The last
    // one also passes -o and a script, so that the option is the only usage error in it. The test
    // creates no script.rc, so the usage check has to come before the script is opened.
    const std::vector<std::vector<std::string>> commands = {
        {TELLVANE_RC_PATH},
        {TELLVANE_RC_PATH, "script.rc"},
        {TELLVANE_RC_PATH, "--bogus", "-o", "out.cpp", "script.rc"},
    };
    for (const auto& command : commands) {
        const test_support::ProcessResult run = test_support::run_process(command, {.merge_output = true});
        // A command that hung has no exit status worth comparing, so this ends the test, while the
        // expectations below let the remaining commands run.
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 2) << run.out;
        EXPECT_NE(run.out.find("usage:"), std::string::npos) << run.out;
    }
}

}  // namespace
