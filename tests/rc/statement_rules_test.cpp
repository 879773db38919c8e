// What each statement makes of what is written: control style defaults and
// NOT, dialog defaults, languages, fonts and version fields.
#include "compile_helper.h"

#include <gtest/gtest.h>

namespace {

// Wraps one control statement in a minimal dialog. The include supplies the style macros the
// statements name, and the control is the only item, so tests can read it at items[0].
std::string dialogWith(const std::string& control)
{
    return "#include \"rc/rcdefs.h\"\n1 DIALOGEX 0, 0, 100, 100\nBEGIN\n    " + control + "\nEND\n";
}

struct ControlCase {
    const char* statement;
    const char* className;
    // The full style expected in the result, with the defaults already merged in.
    std::uint32_t style;
};

// Each style is the child and visible bits 0x50000000, plus the statement's own defaults, plus
// what is written, less what NOT names. The disabled PUSHBUTTON is 0x50000000 | WS_TABSTOP 0x10000
// | WS_DISABLED 0x08000000 = 0x58010000. In the last row WS_BORDER + 1 gives 0x800001, and NOT 1
// clears the low bit again, leaving 0x50800000. Known class names are expected in capitals however
// they are written, while MyClass keeps its case.
const ControlCase kControlCases[] = {
    {"DEFPUSHBUTTON \"OK\", 1, 1, 2, 3, 4", "BUTTON", 0x50010001},
    {"PUSHBUTTON \"Go\", 5, 1, 2, 3, 4", "BUTTON", 0x50010000},
    {"PUSHBUTTON \"Go\", 5, 1, 2, 3, 4, WS_DISABLED", "BUTTON", 0x58010000},
    {"PUSHBUTTON \"Go\", 5, 1, 2, 3, 4, NOT WS_TABSTOP", "BUTTON", 0x50000000},
    {"LTEXT \"Hi\", 5, 1, 2, 3, 4", "STATIC", 0x50020000},
    {"LTEXT \"\", 5, 1, 2, 3, 4, WS_BORDER | NOT WS_GROUP", "STATIC", 0x50800000},
    {"COMBOBOX 5, 1, 2, 3, 4", "COMBOBOX", 0x50010001},
    // A written style replaces the simple-list default rather than mixing into a drop-down list.
    {"COMBOBOX 5, 1, 2, 3, 4, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL", "COMBOBOX", 0x50210102},
    {"COMBOBOX 5, 1, 2, 3, 4, CBS_DROPDOWN | NOT WS_TABSTOP", "COMBOBOX", 0x50000002},
    {"CONTROL \"\", 5, \"Button\", 0, 1, 2, 3, 4", "BUTTON", 0x50000000},
    {"CONTROL \"\", 5, \"combobox\", 0x50210102, 1, 2, 3, 4", "COMBOBOX", 0x50210102},
    {"CONTROL \"\", 5, \"MyClass\", NOT WS_VISIBLE | 0x7, 1, 2, 3, 4", "MyClass", 0x40000007},
    {"control \"\", 5, \"Static\", (WS_BORDER + 1) | NOT 1, 1, 2, 3, 4", "STATIC", 0x50800000},
};

TEST(ControlStatements, StyleDefaultsAndClasses)
{
    for (const auto& c : kControlCases) {
        SCOPED_TRACE(c.statement);
        const auto compiled = compileText(dialogWith(c.statement));
        // The size checks must be ASSERTs because the indexing below relies on them; a failure
        // here ends the test and skips the remaining rows.
        ASSERT_EQ(compiled.dialogs.size(), 1u);
        ASSERT_EQ(compiled.dialogs[0].items.size(), 1u);
        const auto& item = compiled.dialogs[0].items[0];
        EXPECT_EQ(item.class_name, c.className);
        EXPECT_EQ(item.style, c.style) << std::hex << "got 0x" << item.style;
    }
}

TEST(ControlStatements, PositionIdAndOptionalFields)
{
    // After the text come id, x, y, cx, cy, style, extended style and help id. The id -1 wraps to
    // the unsigned 0xFFFFFFFF, while the coordinate -3 stays signed.
    const auto compiled = compileText(dialogWith("PUSHBUTTON \"Go\", -1, -3, 2, 30, 14, 0, WS_EX_APPWINDOW, 42"));
    const auto& item = compiled.dialogs[0].items[0];
    EXPECT_EQ(item.id, 0xFFFFFFFFu);
    EXPECT_EQ(item.x, -3);
    EXPECT_EQ(item.cx, 30);
    EXPECT_EQ(item.ex_style, 0x00040000u);
    EXPECT_EQ(item.help_id, 42u);
    EXPECT_EQ(item.text, "Go");
}

TEST(DialogStatements, StyleIsTakenAsWrittenAndDefaultsWithout)
{
    // 0x40 is DS_SETFONT, which lets the FONT line stand. The style must come back as exactly
    // 0x40, with none of the defaults expected in the second script mixed in.
    const auto given = compileText("1 DIALOGEX 0, 0, 1, 1\nSTYLE 0x40\nFONT 8, \"F\"\nBEGIN\nEND\n");
    EXPECT_EQ(given.dialogs[0].style, 0x40u);
    const auto absent = compileText("1 DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n");
    EXPECT_EQ(absent.dialogs[0].style, 0x80880000u);  // WS_POPUP | WS_BORDER | WS_SYSMENU
}

TEST(DialogStatements, FontFields)
{
    const auto full = compileText("1 DIALOGEX 0, 0, 1, 1\nSTYLE 0x40\nFONT 9, \"Face\", 700, 1, 0xEE\nBEGIN\nEND\n");
    const auto& d = full.dialogs[0];
    EXPECT_EQ(d.point_size, 9);
    EXPECT_EQ(d.typeface, "Face");
    EXPECT_EQ(d.weight, 700);
    EXPECT_EQ(d.italic, 1);
    EXPECT_EQ(d.charset, 0xEE);
    // The counterpart of the dropped font below: with DS_SETFONT set, the same kind of statement
    // must raise no warning.
    EXPECT_TRUE(full.warnings.empty());
}

// Without DS_SETFONT a dialog manager ignores the font: the tables say so
// (point size 0) and the compiler warns rather than passing a dead value on.
TEST(DialogStatements, FontWithoutSetFontStyleIsDroppedWithAWarning)
{
    const auto compiled =
        compileText("1 DIALOGEX 0, 0, 1, 1\nSTYLE 0x80000000\nFONT 8, \"MS Sans Serif\"\nBEGIN\nEND\n");
    EXPECT_EQ(compiled.dialogs[0].point_size, 0);
    EXPECT_EQ(compiled.dialogs[0].typeface, "");
    ASSERT_EQ(compiled.warnings.size(), 1u);
    // FONT is on the script's third line, so the warning must point at the statement itself and
    // not at the dialog's start.
    EXPECT_NE(compiled.warnings[0].find("main.rc:3: warning:"), std::string::npos) << compiled.warnings[0];
}

TEST(Languages, ScriptLanguageAppliesToLaterResourcesAndDialogsMayOverride)
{
    // A language id is the sublanguage shifted left by 10 bits, or-ed with the primary language:
    // 0x01 << 10 | 0x07 = 0x0407. The third dialog's own LANGUAGE wins over the script's, giving
    // 0x040C.
    const auto compiled = compileText("1 DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n"
                                      "LANGUAGE 0x07, 0x01\n"
                                      "2 DIALOGEX 0, 0, 1, 1\nBEGIN\nEND\n"
                                      "3 DIALOGEX 0, 0, 1, 1\nLANGUAGE 0x0C, 0x01\nBEGIN\nEND\n");
    ASSERT_EQ(compiled.dialogs.size(), 3u);
    EXPECT_EQ(compiled.dialogs[0].language, 0x0409);  // before any LANGUAGE
    EXPECT_EQ(compiled.dialogs[1].language, 0x0407);
    EXPECT_EQ(compiled.dialogs[2].language, 0x040C);
}

// Puts the fixed version statements before BEGIN and the VALUE lines inside the string block. No
// line breaks are added around either piece, so a non-empty one must end with its own newline.
std::string versionScript(const std::string& fixed, const std::string& values)
{
    return "1 VERSIONINFO\n" + fixed +
           "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040704E4\"\n    BEGIN\n" + values +
           "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x407, 1252\n  END\nEND\n";
}

TEST(VersionInfo, ShortVersionsFillWithZeroAndValuesLoseTheirTerminators)
{
    // Each 32-bit half packs two 16-bit parts, the first one high: 2, 3 gives 0x00020003, and the
    // third part of 4, 5, 6 gives 6 << 16 = 0x00060000. The script sees \0 as an escape, so A ends
    // in one written terminator and C in two, and both must lose them all. A doubled quote inside
    // a string stands for one quote.
    const auto compiled = compileText(versionScript("FILEVERSION 2, 3\nPRODUCTVERSION 4, 5, 6\nFILEFLAGS 0x2L\n",
                                                    "      VALUE \"A\", \"x\\0\"\n      VALUE \"B\", \"\"\n      VALUE "
                                                    "\"C\", \"y\\0\\0\"\n      VALUE \"D\", \"say \"\"hi\"\"\"\n"));
    ASSERT_TRUE(compiled.version_info);
    const auto& v = *compiled.version_info;
    EXPECT_EQ(v.file_version_ms, 0x00020003u);
    EXPECT_EQ(v.file_version_ls, 0u);
    EXPECT_EQ(v.product_version_ms, 0x00040005u);
    EXPECT_EQ(v.product_version_ls, 0x00060000u);
    EXPECT_EQ(v.file_flags, 2u);
    EXPECT_EQ(v.block_name, "040704E4");
    EXPECT_EQ(v.translation_language, 0x0407);
    EXPECT_EQ(v.translation_code_page, 1252);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A", "x"}, {"B", ""}, {"C", "y"}, {"D", "say \"hi\""}};
    // Equal sizes keep the index in range for both lists; the loop then also checks that the
    // strings keep their written order.
    ASSERT_EQ(v.strings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(v.strings[i].key, expected[i].first);
        EXPECT_EQ(v.strings[i].value, expected[i].second);
    }
}

struct RejectedCase {
    const char* name;
    std::string script;
    // A fragment to be found in the error's message, not the whole text.
    const char* message;
};

// Shapes the tables cannot carry: refused with a reason, never half-kept.
TEST(VersionInfo, RejectsWhatTheTableCannotHold)
{
    // The bad block name is made by overwriting the 8 characters of 040704E4 with 8 others, so the
    // rest of the script stays valid. 70000 is refused because a version part has 16 bits and ends
    // at 65535. The second VERSIONINFO has a different id, 2, and is still refused.
    const RejectedCase cases[] = {
        {"second string block",
         "1 VERSIONINFO\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904B0\"\n  BEGIN\n  END\n  BLOCK "
         "\"040704B0\"\n  BEGIN\n  END\n END\nEND\n",
         "a second string block"},
        {"block name not hex", versionScript("", "").replace(versionScript("", "").find("040704E4"), 8, "English!"),
         "not 8 hex digits"},
        {"two translations",
         "1 VERSIONINFO\nBEGIN\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200, 0x407, 1252\n "
         "END\nEND\n",
         "more than one translation"},
        {"five version parts", "1 VERSIONINFO\nFILEVERSION 1,2,3,4,5\nBEGIN\nEND\n", "at most four parts"},
        {"version part too big", "1 VERSIONINFO\nFILEVERSION 1,70000\nBEGIN\nEND\n", "bad number"},
        {"second VERSIONINFO", "1 VERSIONINFO\nBEGIN\nEND\n2 VERSIONINFO\nBEGIN\nEND\n", "a second VERSIONINFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            compileText(c.script);
            // Reached only when compileText returns normally. ADD_FAILURE does not leave the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "compiled";
        } catch (const rcc::CompileError& error) {
            EXPECT_NE(error.message().find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
