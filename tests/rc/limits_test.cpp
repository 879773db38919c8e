// Scripts built to exhaust the compiler: nesting that would overflow the
// stack, expansions and includes that would never end, inputs that are not
// files. Each must end promptly with an error at its file and line; run as a
// child process, so a crash or hang shows as such.
#include "compiler_internal.h"
#include "expect_failure.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using test_support::read_bytes;
using test_support::ScratchDir;

struct LimitCase {
    const char* name;
    std::function<void(const ScratchDir&)> write;  // main.rc and whatever it uses
    const char* faultFile;
    int faultLine;
    const char* message;
};

std::string repeat(const std::string& text, std::size_t times)
{
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string dialogWithWidth(const std::string& width)
{
    return "1 DIALOGEX 0, 0, " + width + ", 10\nBEGIN\nEND\n";
}

// #define M0 1, #define M1 M0, ... : each name expands through all before it.
std::string macroChain(int length)
{
    std::string out = "#define M0 1\n";
    for (int i = 1; i <= length; ++i)
        out += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + "\n";
    return out;
}

// #define D0 body, #define D1 D0 D0, ... : each name expands to twice the one before.
std::string doublingMacros(const std::string& body, int levels)
{
    std::string out = "#define D0 " + body + "\n";
    for (int i = 1; i <= levels; ++i)
        out += "#define D" + std::to_string(i) + " D" + std::to_string(i - 1) + " D" + std::to_string(i - 1) + "\n";
    return out;
}

// A file of `size` bytes that occupies no disk.
void sparseFile(const ScratchDir& dir, const std::string& name, std::uintmax_t size)
{
    std::filesystem::resize_file(dir.write(name, ""), size);
}

std::vector<unsigned char> realIconPaddedTo(std::size_t size)
{
    auto bytes = read_bytes(TELLVANE_ICON_PATH);
    bytes.resize(size, 0);  // bytes after the images are allowed and kept
    return bytes;
}

constexpr int kDeep = 20000;  // the depths that overflowed the stack began near 10000

const LimitCase kLimitCases[] = {
    {"ParenthesesInAStatement",
     [](const ScratchDir& d) { d.write("main.rc", dialogWithWidth(repeat("(", kDeep) + "1" + repeat(")", kDeep))); },
     "main.rc", 1, "expression nested too deeply"},
    {"UnaryOperatorsInAStatement",
     [](const ScratchDir& d) { d.write("main.rc", "\n" + dialogWithWidth(repeat("- ~ ", kDeep) + "1")); }, "main.rc", 2,
     "expression nested too deeply"},
    {"NotInAStyle",
     [](const ScratchDir& d) {
         d.write("main.rc", "1 DIALOGEX 0, 0, 1, 1\nSTYLE NOT " + repeat("!", kDeep) + "1\nBEGIN\nEND\n");
     },
     "main.rc", 2, "expression nested too deeply"},
    {"ParenthesesInIf",
     [](const ScratchDir& d) {
         d.write("main.rc", "#if " + repeat("(", kDeep) + "1" + repeat(")", kDeep) + "\n#endif\n");
     },
     "main.rc", 1, "expression nested too deeply"},
    {"UnaryOperatorsInIf",
     [](const ScratchDir& d) { d.write("main.rc", "\n\n#if " + repeat("!", kDeep) + "1\n#endif\n"); }, "main.rc", 3,
     "expression nested too deeply"},
    {"ChainedMacrosInAStatement",
     [](const ScratchDir& d) { d.write("main.rc", macroChain(10000) + dialogWithWidth("M10000")); }, "main.rc", 10002,
     "macro expansion nested too deeply: 'M10000'"},
    {"ChainedMacrosInIf", [](const ScratchDir& d) { d.write("main.rc", macroChain(10000) + "#if M10000\n#endif\n"); },
     "main.rc", 10002, "macro expansion nested too deeply"},
    {"DoublingMacro", [](const ScratchDir& d) { d.write("main.rc", doublingMacros("1", 60) + dialogWithWidth("D60")); },
     "main.rc", 62, "'D60' expands to more than 65536 tokens"},
    {"DoublingMacroInIf",
     [](const ScratchDir& d) { d.write("main.rc", doublingMacros("+1", 60) + "#if D60\n#endif\n"); }, "main.rc", 62,
     "expands to more than 65536 tokens"},
    // Expands to nothing at all, but would take for ever to do so.
    {"DoublingEmptyMacro", [](const ScratchDir& d) { d.write("main.rc", doublingMacros("", 60) + "D60\n"); }, "main.rc",
     62, "more than 524288 tokens in all"},
    {"ManyUsesOfALargeMacro",
     [](const ScratchDir& d) {
         d.write("main.rc", doublingMacros("1", 15) + "#if " + repeat("D15 + ", 100) + "0\n#endif\n");
     },
     "main.rc", 17, "more than 524288 tokens in all"},
    {"IncludesNestedTooDeeply",
     [](const ScratchDir& d) {
         d.write("main.rc", "#include \"h1.h\"\n");
         for (int i = 1; i <= 40; ++i)
             d.write("h" + std::to_string(i) + ".h", "\n#include \"h" + std::to_string(i + 1) + ".h\"\n");
     },
     "h32.h", 2, "#include nested too deeply"},
    {"TooManyIncludes",
     [](const ScratchDir& d) {
         d.write("empty.h", "");
         d.write("main.rc", repeat("#include \"empty.h\"\n", 300));
     },
     "main.rc", 257, "too many #include directives"},
    {"HeaderTooLarge",
     [](const ScratchDir& d) {
         sparseFile(d, "big.h", 2 << 20);
         d.write("main.rc", "// big\n#include \"big.h\"\n");
     },
     "main.rc", 2, "is too large"},
    {"HeadersTooLargeTogether",
     [](const ScratchDir& d) {
         d.write("comment.h", "//" + std::string((1 << 20) - 1000, 'x') + "\n");  // just under the limit of one file
         d.write("main.rc", repeat("#include \"comment.h\"\n", 5));
     },
     "main.rc", 5, "too large together"},
    {"IncludeOfADirectory",
     [](const ScratchDir& d) {
         std::filesystem::create_directory(d.path() / "sub.h");
         d.write("main.rc", "#include \"sub.h\"\n");
     },
     "main.rc", 1, "is not a regular file"},
    {"IncludeOfADevice", [](const ScratchDir& d) { d.write("main.rc", "\n#include \"/dev/zero\"\n"); }, "main.rc", 2,
     "is not a regular file"},
    {"IncludeNameTooLong",
     [](const ScratchDir& d) { d.write("main.rc", "#include \"" + std::string(5000, 'a') + "\"\n"); }, "main.rc", 1,
     "cannot find include file"},
    {"IconIsADirectory",
     [](const ScratchDir& d) {
         std::filesystem::create_directory(d.path() / "icons");
         d.write("main.rc", "1 ICON \"icons\"\n");
     },
     "main.rc", 1, "it is a directory"},
    {"IconIsDevZero", [](const ScratchDir& d) { d.write("main.rc", "\n1 ICON \"/dev/zero\"\n"); }, "main.rc", 2,
     "it is not a regular file"},
    {"IconIsAFifo",
     [](const ScratchDir& d) {
         ASSERT_EQ(mkfifo((d.path() / "pipe.ico").c_str(), 0600), 0);
         d.write("main.rc", "1 ICON \"pipe.ico\"\n");
     },
     "main.rc", 1, "it is not a regular file"},
    {"IconTooLarge",
     [](const ScratchDir& d) {
         sparseFile(d, "big.ico", 2 << 20);
         d.write("main.rc", "1 ICON \"big.ico\"\n");
     },
     "main.rc", 1, "is too large"},
    {"IconsTooLargeTogether",
     [](const ScratchDir& d) {
         d.write_bytes("big.ico", realIconPaddedTo(1 << 20));
         std::string script;
         for (int id = 1; id <= 9; ++id)
             script += std::to_string(id) + " ICON \"big.ico\"\n";
         d.write("main.rc", script);
     },
     "main.rc", 9, "icons are too large together"},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LimitCase& limit, std::ostream* out)
{
    *out << limit.name;
}

class CompilerLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(CompilerLimits, EndWithAnErrorAtFileAndLine)
{
    const LimitCase& limit = GetParam();
    ScratchDir dir{"rc"};
    limit.write(dir);
    expectCompileFailure(dir, limit.faultFile, limit.faultLine, limit.message);
}

INSTANTIATE_TEST_SUITE_P(HostileScripts, CompilerLimits, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& param) { return std::string(param.param.name); });

// Just inside the limits, a script still compiles: they stop runaways, not
// scripts that are merely large.
TEST(CompilerLimits, ScriptsJustInsideTheLimitsCompile)
{
    const std::string inside[] = {
        dialogWithWidth(repeat("(", 255) + "1" + repeat(")", 255)), dialogWithWidth(repeat("-", 256) + "1"),
        macroChain(127) + dialogWithWidth("M127"),
        doublingMacros("1 +", 15) + "#if D15 0\n#endif\n",  // 65536 tokens and one
    };
    for (const auto& script : inside) {
        ScratchDir dir{"rc"};
        SCOPED_TRACE(script.substr(0, 60));
        EXPECT_NO_THROW(rcc::compile_script(dir.write("main.rc", script), {}));
    }
}

}  // namespace
