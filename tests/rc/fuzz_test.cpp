// A deterministic fuzz run: a few hundred mutations of the program's own
// resource script, some plain (bytes and lines moved, cut, repeated), some
// hostile (deep nesting, runaway macros and includes, inputs that are not
// files). Each is compiled by the real tellvane_rc as a child process with a
// deadline; it must end with success or an error at a file and line, and
// never crash, hang or trip a sanitizer. The seed is fixed, so a failure
// repeats; the failing script is kept beside the test for a closer look.
#include "test_support/child_process.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <random>

namespace {

using test_support::read_bytes;
using test_support::ScratchDir;

// The seed picks every script of the run, and it appears in each failure message beside the
// mutation's index.
constexpr std::uint32_t kSeed = 20261215;
constexpr int kMutations = 300;
// Far above what any mutation needs even in a sanitizer build on a busy
// machine; only a hang reaches it.
constexpr auto kDeadline = std::chrono::seconds(30);

// Bytes are copied one for one, so NULs and bytes above 127 reach the mutator as they are.
std::string readText(const std::filesystem::path& path)
{
    const auto bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

std::string repeat(const std::string& text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// The mutations draw from one generator whose output the standard fixes, and
// take remainders themselves (distributions differ between libraries).
class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    // Gives 0 to n - 1. For n of 0 it returns 0 without drawing a number, which lets callers pass
    // the size of an empty text.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : random_() % n; }
    // Both ends are included: between(1, 4) is 1 + below(4), so 1 to 4. The low end must not
    // exceed the high one, because the unsigned subtraction would wrap.
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }

    // One to four changes; `done` lists them for a failure message.
    std::string mutate(std::string text, std::string& done)
    {
        // Each change works on the result of the one before, so a later one can cut or repeat
        // lines that an earlier one put in.
        const std::size_t changes = between(1, 4);
        for (std::size_t i = 0; i < changes; ++i)
            text = change(text, done);
        return text;
    }

private:
    std::string change(const std::string& text, std::string& done)
    {
        // The position may equal the text's size, so an insertion can also land after the last
        // byte. It is drawn before the switch, so cases that ignore it still use up a number.
        const std::size_t at = below(text.size() + 1);
        // Values 6 to 9 have no case of their own and reach the default, so about four changes in
        // ten insert hostile lines.
        switch (below(10)) {
        case 0: {  // a byte replaced, by anything at all
            done += "byte replaced; ";
            std::string out = text;
            // An earlier change may have cut the text down to nothing, which leaves no byte to
            // replace.
            if (!out.empty())
                out[below(out.size())] = static_cast<char>(below(256));
            return out;
        }
        case 1: {
            done += "bytes inserted; ";
            std::string bytes;
            // The literal holds 19 characters, so the index runs from 0 to 18 and its closing NUL
            // is not among the choices.
            for (std::size_t n = between(1, 8); n > 0; --n)
                bytes += "()-~!|&+,\"\\#/*\n x0L"[below(19)];
            return text.substr(0, at) + bytes + text.substr(at);
        }
        case 2:
            done += "cut short; ";
            return text.substr(0, at);
        case 3: {
            done += "stretch deleted; ";
            // The clamp matters because substr throws when its start lies past the end. In a text
            // of 10 bytes, deleting 5 from position 8 would resume at 13; the clamp makes it 10,
            // an empty tail.
            return text.substr(0, at) + text.substr(std::min(text.size(), at + between(1, 200)));
        }
        case 4: {
            done += "stretch repeated; ";
            // A piece of at most 400 bytes repeated at most 50 times adds no more than 20000 bytes
            // in one change.
            const std::string piece = text.substr(below(text.size()), between(1, 400));
            return text.substr(0, at) + repeat(piece, between(1, 50)) + text.substr(at);
        }
        case 5: {
            done += "number made hostile; ";
            return replaceANumber(text, hostileExpression());
        }
        default: {
            // Moves back to the start of the line that holds the position, so that an inserted
            // directive begins a line. In "ab\ncd" position 4 finds the newline at 2 and inserts
            // at 3; position 1 finds none and inserts at 0. Position 0 is handled apart, since at
            // - 1 would wrap.
            const std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
            const std::size_t where = lineStart == std::string::npos ? 0 : lineStart + 1;
            const std::string lines = hostileLines(done);
            return text.substr(0, where) + lines + text.substr(where);
        }
        }
    }

    // Lists the start and length of each number, then replaces one picked at random. A number
    // starts at a digit that follows no letter or digit and runs on through letters, so 0x50L is
    // replaced whole, while the 2 in X2 is left alone.
    std::string replaceANumber(const std::string& text, const std::string& replacement)
    {
        std::vector<std::pair<std::size_t, std::size_t>> numbers;
        for (std::size_t i = 0; i < text.size();) {
            // The cast is needed because mutated text can hold bytes above 127, and isdigit is
            // undefined for the negative values they may have as plain char.
            if (std::isdigit(static_cast<unsigned char>(text[i])) &&
                (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
                std::size_t end = i;
                while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
                    ++end;
                numbers.emplace_back(i, end - i);
                i = end;
            } else {
                ++i;
            }
        }
        // Without a number there is nothing to pick: below(0) would give 0 and index an empty
        // vector.
        if (numbers.empty())
            return text;
        const auto [start, length] = numbers[below(numbers.size())];
        return text.substr(0, start) + replacement + text.substr(start + length);
    }

    std::size_t deep() { return std::size_t{1} << between(4, 15); }  // 16 to 32768

    // The expressions are well formed, so their depth is what strains the compiler, not their
    // syntax. The two-character patterns double the count: at a depth of 32768, "~!" gives 65536
    // operators.
    std::string hostileExpression()
    {
        const std::size_t n = deep();
        switch (below(4)) {
        case 0:
            return repeat("(", n) + "1" + repeat(")", n);
        case 1:
            return repeat("-", n) + "1";
        case 2:
            return repeat("~!", n) + "1";
        default:
            return repeat("(-", n) + "1" + repeat(")", n);
        }
    }

    std::string hostileLines(std::string& done)
    {
        // Drawn for every case, though only some use it; hostileExpression draws a depth of its
        // own.
        const std::size_t n = deep();
        switch (below(12)) {
        case 0:
            done += "#if with a hostile expression; ";
            return "#if " + hostileExpression() + "\n#endif\n";
        case 1: {
            done += "macro chain; ";
            std::string out = "#define C0 1\n";
            // For n of 3 the use of C3 goes through C2, C1 and C0 before it reaches 1, so the
            // depth of expansion grows with n while the result stays one token.
            for (std::size_t i = 1; i <= n; ++i)
                out += "#define C" + std::to_string(i) + " C" + std::to_string(i - 1) + "\n";
            return out + (below(2) ? "#if C" + std::to_string(n) + "\n#endif\n" : "C" + std::to_string(n) + "\n");
        }
        case 2: {
            done += "doubling macro; ";
            // Each level doubles the one below: X3 stands for 8 copies of X0, and X64 would stand
            // for 2 to the power 64. When X0 has no body the result is empty, yet plain expansion
            // would take just as many steps.
            const std::size_t levels = between(8, 64);
            std::string out = std::string("#define X0 ") + (below(2) ? "1" : "") + "\n";
            for (std::size_t i = 1; i <= levels; ++i)
                out += "#define X" + std::to_string(i) + " X" + std::to_string(i - 1) + " X" + std::to_string(i - 1) +
                       "\n";
            return out +
                   (below(2) ? "#if X" + std::to_string(levels) + "\n#endif\n" : "X" + std::to_string(levels) + "\n");
        }
        case 3:
            done += "headers including the next twice; ";
            // writeSurroundings makes 24 of these headers. Followed without a limit, the last
            // would be read 2 to the power 23 times, which is 8388608.
            return "#include \"twice1.h\"\n";
        case 4:
            done += "header including itself; ";
            return "#include \"self.h\"\n";
        case 5: {
            static const char* const kIcons[] = {"/dev/zero", "/dev/null", "icons", "pipe.ico", "", "Tellvane.ico"};
            const char* icon = kIcons[below(std::size(kIcons))];
            done += std::string("ICON \"") + icon + "\"; ";
            // Ids above 65535, which do not fit in 16 bits, are drawn on purpose along with
            // ordinary ones.
            return std::to_string(between(2, 70000)) + " ICON \"" + icon + "\"\n";
        }
        case 6: {
            static const char* const kIncludes[] = {"/dev/zero", "icons", "pipe.ico", "Tellvane.ico", ""};
            const char* name = kIncludes[below(std::size(kIncludes))];
            done += std::string("#include \"") + name + "\"; ";
            return std::string("#include \"") + name + "\"\n";
        }
        case 7:
            done += "long include name; ";
            return "#include \"" + std::string(n, 'a') + "\"\n";
        case 8:
            done += "long string; ";
            return "#define LONG_TEXT \"" + std::string(n, 'x') + "\"\n";
        case 9:
            done += "deep conditionals; ";
            // Each #if is closed again, so the nesting depth is the only unusual thing about these
            // lines.
            return repeat("#if 1\n", n) + repeat("#endif\n", n);
        case 10:
            done += "many lines; ";
            // The lines are identical, so each later one repeats a definition instead of changing
            // it; what grows is their number.
            return repeat("#define Q " + std::to_string(n) + "\n", n);
        default:
            done += "style with NOT; ";
            return "1 DIALOGEX 0, 0, 1, 1\nSTYLE NOT " + hostileExpression() + "\nBEGIN\nEND\n";
        }
    }

    // All choices share this one state. Adding, removing or reordering a draw changes the scripts
    // that follow it, even under the same seed.
    std::mt19937 random_;
};

// Files the hostile lines refer to, beside the script.
void writeSurroundings(const ScratchDir& dir)
{
    const std::filesystem::path res = TELLVANE_RES_DIR;
    dir.write("resource.h", readText(res / "resource.h"));
    dir.write_bytes("Tellvane.ico", read_bytes(res / "Tellvane.ico"));
    std::filesystem::create_directory(dir.path() / "icons");
    // A plain open of a FIFO for reading blocks until a writer comes, and none does here, so a
    // compiler that opened it that way would run into the deadline. The assertion also requires
    // this function to return void.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.ico").c_str(), 0600), 0);
    dir.write("self.h", "#include \"self.h\"\n");
    for (int i = 1; i <= 24; ++i) {
        const std::string next = "#include \"twice" + std::to_string(i + 1) + ".h\"\n";
        dir.write("twice" + std::to_string(i) + ".h", i == 24 ? "#define TWICE_END 1\n" : next + next);
    }
}

// Names what a sanitizer or the C++ runtime prints when something went wrong.
bool showsAFault(const std::string& output)
{
    // The text has to be searched because the exit status may not tell: a sanitizer can print its
    // report and still end with 0 or 1, the two statuses the test accepts.
    static const char* const kSigns[] = {"Sanitizer", "runtime error:", "terminate called", "Segmentation fault",
                                         "stack-overflow"};
    for (const char* sign : kSigns)
        if (output.find(sign) != std::string::npos)
            return true;
    return false;
}

// "file:line: error: " before anything else.
bool startsWithAPlace(const std::string& output)
{
    // In "main.rc:12: error: x" the marker is found at 10 and the colon before it at 7, which
    // leaves 12 as the line. Searching backwards for that colon allows a path that contains colons
    // itself.
    const std::size_t error = output.find(": error: ");
    if (error == std::string::npos || output.find('\n') < error)
        return false;
    const std::size_t colon = output.rfind(':', error - 1);
    // A colon at 0 means that no file name precedes it, and one right before the marker means that
    // no line number does.
    if (colon == std::string::npos || colon == 0 || colon + 1 == error)
        return false;
    for (std::size_t i = colon + 1; i < error; ++i)
        if (!std::isdigit(static_cast<unsigned char>(output[i])))
            return false;
    return true;
}

TEST(CompilerFuzz, MutatedScriptsNeverCrashHangOrFailWithoutAPlace)
{
    ScratchDir dir{"rc"};
    // A fatal assertion inside the helper returns only from the helper; this wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(writeSurroundings(dir));
    const std::string original = readText(std::filesystem::path(TELLVANE_RES_DIR) / "Tellvane.rc");
    const auto script = dir.path() / "main.rc";
    const auto output = dir.path() / "out.cpp";
    Mutator mutator(kSeed);

    for (int i = 0; i < kMutations; ++i) {
        std::string done;
        // Every round starts from the original script, so damage does not pile up and a failing
        // mutation can be studied by itself.
        const std::string text = mutator.mutate(original, done);
        dir.write("main.rc", text);
        const test_support::ProcessResult run = test_support::run_process(
            {TELLVANE_RC_PATH, "-I", TELLVANE_RC_INCLUDE_DIR, "-o", output.string(), script.string()},
            {.deadline = kDeadline, .merge_output = true});

        // Success needs no place in the output, but status 1 must come with one. Any other status
        // counts as a failure.
        const bool ok = !run.timed_out && (run.exit_code == 0 || run.exit_code == 1) && !showsAFault(run.out) &&
                        (run.exit_code == 0 || startsWithAPlace(run.out));
        if (!ok) {
            // The index keeps several failing scripts apart, and binary mode keeps their bytes
            // exact. ADD_FAILURE does not end the test, so the remaining mutations still run.
            const std::string kept = "fuzz-failure-" + std::to_string(i) + ".rc";
            std::ofstream(kept, std::ios::binary) << text;
            ADD_FAILURE() << "mutation " << i << " (seed " << kSeed << "): " << done << "\n"
                          << (run.timed_out ? "did not finish within the deadline"
                                            : "exit status " + std::to_string(run.exit_code))
                          << "\nscript kept as " << std::filesystem::absolute(kept).string() << "\noutput:\n"
                          << run.out.substr(0, 3000);
        }
    }
}

}  // namespace
