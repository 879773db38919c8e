// The part of the C preprocessor that resource scripts and their id headers
// use: #include "file", object-like #define/#undef, #if/#ifdef/#ifndef/
// #else/#endif, #pragma once; other pragmas are ignored. Anything else is an
// error rather than a silent guess.
#include "compiler_internal.h"
#include "compile_limits.h"

#include <algorithm>
#include <set>

namespace rcc {

// Called with what expand_condition returns, so no identifiers are left in the tokens; any nonzero
// result takes the #if branch.
std::int64_t evaluate_condition(const std::vector<Token>& tokens, const SourceLocation& where);

namespace {

// An empty body is valid: the name counts as defined and expands to nothing. The location serves
// only the message about a conflicting redefinition.
struct Macro {
    std::vector<Token> body;
    SourceLocation where;
};

// One open #if, #ifdef or #ifndef. parent_active is fixed when the block opens, while active
// describes the branch now being read and already includes the parent's state.
struct Conditional {
    bool parent_active;
    bool active;
    bool seen_else;
    SourceLocation where;
};

// Compares kind and text only, so definitions that differ just in spacing or location count as the
// same.
bool same_tokens(const std::vector<Token>& a, const std::vector<Token>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].text != b[i].text)
            return false;
    return true;
}

// Holds the state of one run: macros, limits and output are shared by the script and each header
// it pulls in, so a header's definitions stay visible after its #include. process_file splits a
// file into logical lines, directive acts on those starting with #, and expand_use writes the
// others to the result.
class Preprocessor {
public:
    // Only a reference to the list is kept, so the caller's vector must outlive this object.
    explicit Preprocessor(const std::vector<std::filesystem::path>& include_dirs) : include_dirs_(include_dirs) {}

    PreprocessedScript run(const std::filesystem::path& script)
    {
        const SourceLocation command_line{script.string(), 0};
        process_file(script, command_line, 0);
        // A member is not moved implicitly on return, hence std::move. It leaves result_
        // moved-from, so an object is good for one run.
        return std::move(result_);
    }

private:
    // Reads one file and appends its expanded tokens to the result, recursing through directive
    // for each #include. Header tokens therefore land exactly where the #include stood.
    void process_file(const std::filesystem::path& path, const SourceLocation& from, int depth)
    {
        if (depth > limits::kIncludeDepth)
            throw CompileError(from, "#include nested too deeply (a file including itself?)");
        std::error_code error;
        auto canonical = std::filesystem::weakly_canonical(path, error);
        if (error)
            canonical = path;
        // Tested before reading, so a repeated once-only header adds nothing to the byte and token
        // totals.
        if (once_files_.count(canonical))
            return;
        const std::string text =
            read_input_file(path, from, depth == 0 ? "resource script" : "include file", limits::kSourceFileBytes);
        source_bytes_ += text.size();
        if (source_bytes_ > limits::kSourceBytes)
            throw CompileError(from, "the script and its headers are too large together (more than " +
                                         std::to_string(limits::kSourceBytes) + " bytes)");
        // The tokenizer is given what remains of the run's token allowance, not a fresh allowance
        // for each file.
        const std::vector<Token> tokens = tokenize(text, path.string(), limits::kSourceTokens - source_tokens_);
        source_tokens_ += tokens.size();

        // Local to this file, so a conditional cannot open in one file and close in another. An
        // included file starts out active because #include is acted on only in active text.
        std::vector<Conditional> conditionals;
        // Looking at the innermost entry is enough, since a block inside a skipped one can never
        // become active.
        auto active = [&] { return conditionals.empty() || conditionals.back().active; };
        for (std::size_t i = 0; i < tokens.size();) {
            const std::size_t end = end_of_logical_line(tokens, i);
            if (tokens[i].kind == TokenKind::Punct && tokens[i].text == "#" && tokens[i].starts_line) {
                std::vector<Token> line(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        tokens.begin() + static_cast<std::ptrdiff_t>(end));
                // Directives are passed on even from skipped text, because nested #if and #endif
                // must still be paired there.
                directive(tokens[i].where, line, conditionals, active(), path, canonical, depth);
            } else if (active()) {
                for (std::size_t k = i; k < end; ++k)
                    expand_use(tokens[k], tokens[k].where, result_.tokens);
            }
            i = end;
        }
        if (!conditionals.empty())
            throw CompileError(conditionals.back().where, "#if without #endif");
    }

    // Needs i to be a valid index. The result is at least i + 1, so the caller's loop always
    // advances.
    static std::size_t end_of_logical_line(const std::vector<Token>& tokens, std::size_t i)
    {
        std::size_t end = i + 1;
        while (end < tokens.size() && tokens[end].logical_line == tokens[i].logical_line)
            ++end;
        return end;
    }

    // The order of the tests matters: conditionals and #elif are handled before the check for
    // skipped text, the remaining directives after it.
    void directive(const SourceLocation& where, const std::vector<Token>& line, std::vector<Conditional>& conditionals,
                   bool active, const std::filesystem::path& path, const std::filesystem::path& canonical, int depth)
    {
        if (line.empty())
            return;  // the null directive
        if (line[0].kind != TokenKind::Identifier)
            throw CompileError(where, "unknown preprocessor directive");
        const std::string& name = line[0].text;
        const std::vector<Token> rest(line.begin() + 1, line.end());

        if (name == "if" || name == "ifdef" || name == "ifndef") {
            // In skipped text the condition is not evaluated, so a malformed one raises no error
            // there, but the block is still pushed so that its #endif has something to close.
            bool taken = false;
            if (active) {
                if (name == "if") {
                    taken = evaluate_condition(expand_condition(rest, where), where) != 0;
                } else {
                    if (rest.size() != 1 || rest[0].kind != TokenKind::Identifier)
                        throw CompileError(where, "#" + name + " needs one macro name");
                    // Equal truth values take the branch: a defined name with #ifdef gives true ==
                    // true, an undefined name with #ifndef gives false == false.
                    taken = (macros_.count(rest[0].text) != 0) == (name == "ifdef");
                }
            }
            conditionals.push_back({active, taken, false, where});
            return;
        }
        if (name == "else" || name == "endif") {
            if (conditionals.empty())
                throw CompileError(where, "#" + name + " without #if");
            if (name == "endif") {
                conditionals.pop_back();
            } else {
                if (conditionals.back().seen_else)
                    throw CompileError(where, "#else after #else");
                conditionals.back().seen_else = true;
                // After #if 0 in active text this gives true && !false, so the #else branch is
                // read. Inside a skipped block parent_active is false and both branches stay
                // skipped.
                conditionals.back().active = conditionals.back().parent_active && !conditionals.back().active;
            }
            return;
        }
        // Rejected in skipped text too, since an #elif there could otherwise be the branch that
        // should have been read.
        if (name == "elif")
            throw CompileError(where, "#elif is not supported; nest #if blocks instead");
        // From here on directives have effects or raise errors, so in skipped text even #error and
        // unknown names are ignored.
        if (!active)
            return;

        if (name == "define") {
            define(where, rest);
        } else if (name == "undef") {
            if (rest.size() != 1 || rest[0].kind != TokenKind::Identifier)
                throw CompileError(where, "#undef needs one macro name");
            macros_.erase(rest[0].text);
        } else if (name == "include") {
            if (rest.size() != 1 || rest[0].kind != TokenKind::String)
                throw CompileError(where, "#include needs a file name in double quotes");
            // Counts every active #include, even of a once-only header. The depth limit alone is
            // not enough: a file that includes itself twice doubles the work at each level.
            if (++includes_ > limits::kIncludes)
                throw CompileError(where, "too many #include directives (more than " +
                                              std::to_string(limits::kIncludes) +
                                              "; headers including each other over and over?)");
            const auto found = find_include(rest[0].text, path.parent_path(), where);
            // Recorded before the file is processed, so a header precedes those it includes, and
            // one included twice is listed twice.
            result_.included_files.push_back(found);
            process_file(found, where, depth + 1);
        } else if (name == "pragma") {
            if (rest.size() == 1 && rest[0].text == "once")
                once_files_.insert(canonical);
        } else if (name == "error") {
            throw CompileError(where, "#error directive");
        } else {
            throw CompileError(where, "unknown preprocessor directive '#" + name + "'");
        }
    }

    void define(const SourceLocation& where, const std::vector<Token>& rest)
    {
        if (rest.empty() || rest[0].kind != TokenKind::Identifier)
            throw CompileError(where, "#define needs a macro name");
        const Token& name = rest[0];
        // "NAME(" with no space between is a function-like macro.
        if (rest.size() > 1 && rest[1].kind == TokenKind::Punct && rest[1].text == "(" && !rest[1].space_before)
            throw CompileError(where, "function-like macro '" + name.text + "' is not supported");
        Macro macro{std::vector<Token>(rest.begin() + 1, rest.end()), where};
        const auto existing = macros_.find(name.text);
        // Repeating an identical definition is accepted, so a header without a guard may be
        // included twice. A different body needs an #undef first.
        if (existing != macros_.end() && !same_tokens(existing->second.body, macro.body))
            throw CompileError(where, "macro '" + name.text + "' redefined differently (first defined at " +
                                          existing->second.where.file + ":" +
                                          std::to_string(existing->second.where.line) + ")");
        macros_[name.text] = std::move(macro);
    }

    // Searches the including file's directory first, then the include directories in their given
    // order. An absolute name replaces the directory it is joined to, so it is looked up as it
    // stands.
    std::filesystem::path find_include(const std::string& name, const std::filesystem::path& dir,
                                       const SourceLocation& where)
    {
        std::vector<std::filesystem::path> candidates{dir / name};
        for (const auto& include_dir : include_dirs_)
            candidates.push_back(include_dir / name);
        // A name the system cannot even look up (far too long, say) is as missing as an absent one.
        for (const auto& candidate : candidates) {
            std::error_code error;
            const auto status = std::filesystem::status(candidate, error);
            if (std::filesystem::is_regular_file(status))
                return candidate;
            // Something else under that name, such as a directory, ends the search with an error
            // instead of letting a later directory supply the file.
            if (std::filesystem::exists(status))
                throw CompileError(where, "include file '" + candidate.string() + "' is not a regular file");
        }
        throw CompileError(where, "cannot find include file '" + name + "'");
    }

    // "defined NAME" and "defined(NAME)" become 1 or 0, then macros expand;
    // names left over count as 0, as in C.
    std::vector<Token> expand_condition(const std::vector<Token>& tokens, const SourceLocation& where)
    {
        // The defined operator is resolved before expansion, which would otherwise replace its
        // operand: with A defined as 0, defined(A) would turn into defined(0).
        std::vector<Token> replaced;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind == TokenKind::Identifier && tokens[i].text == "defined") {
                const bool parenthesised = i + 1 < tokens.size() && tokens[i + 1].text == "(";
                const std::size_t name_at = i + (parenthesised ? 2 : 1);
                if (name_at >= tokens.size() || tokens[name_at].kind != TokenKind::Identifier ||
                    (parenthesised && (name_at + 1 >= tokens.size() || tokens[name_at + 1].text != ")")))
                    throw CompileError(where, "malformed 'defined' in #if");
                Token number{TokenKind::Number, "", macros_.count(tokens[name_at].text) ? 1 : 0, where};
                replaced.push_back(number);
                // Leaves i on the last token consumed, and the loop's increment steps past it. For
                // defined(A) at index 0, name_at is 2 and i becomes 3; for defined A both are 1.
                i = name_at + (parenthesised ? 1 : 0);
            } else {
                replaced.push_back(tokens[i]);
            }
        }
        std::vector<Token> expanded;
        for (const auto& token : replaced)
            expand_use(token, where, expanded);
        // This also catches a macro name left unexpanded inside its own expansion, and the word
        // defined when it came out of a macro body.
        for (auto& token : expanded)
            if (token.kind == TokenKind::Identifier)
                token = Token{TokenKind::Number, "0", 0, where};
        return expanded;
    }

    // Expanded tokens carry the location of the use, which is where a fault
    // in the expression shows.
    void expand_use(const Token& token, const SourceLocation& use, std::vector<Token>& out)
    {
        // The list of active macros starts empty for each source token, and the output limit is
        // set relative to the current size, so it bounds one use and not the whole output.
        std::vector<std::string> active;
        Expansion expansion{token, use, out, out.size() + limits::kExpansionTokens, active};
        expand(token, expansion);
    }

    // State shared by the recursive expand calls of a single use. It holds references only and
    // must not outlive the expand_use call that builds it.
    struct Expansion {
        const Token& first;  // the name whose use this is, for messages
        const SourceLocation& use;
        std::vector<Token>& out;
        std::size_t out_limit;
        std::vector<std::string>& active;  // macros being expanded, which do not expand again
    };

    // Replaces a macro name by its body, depth first, and copies any other token to the output.
    // With A defined as B 1 and B as A, a use of A yields A 1: the inner A is already active and
    // is copied as it is.
    void expand(const Token& token, Expansion& expansion)
    {
        if (token.kind == TokenKind::Identifier) {
            const auto macro = macros_.find(token.text);
            auto& active = expansion.active;
            if (macro != macros_.end() && std::find(active.begin(), active.end(), token.text) == active.end()) {
                // Tested before the push, so exactly kMacroDepth macros may be open inside one
                // another.
                if (active.size() == limits::kMacroDepth)
                    throw CompileError(expansion.use, "macro expansion nested too deeply: '" + expansion.first.text +
                                                          "' expands through more than " +
                                                          std::to_string(limits::kMacroDepth) +
                                                          " macros inside one another");
                active.push_back(token.text);
                // The recursion never changes macros_, which keeps the iterator and the body valid
                // throughout the loop.
                for (const auto& inner : macro->second.body) {
                    // Counted as visited, not as written out: macros that expand to nothing still cost time.
                    if (++expanded_tokens_ > limits::kExpandedTokens)
                        throw CompileError(expansion.use,
                                           "macro expansion too large: the script's macros expand to more than " +
                                               std::to_string(limits::kExpandedTokens) + " tokens in all");
                    expand(inner, expansion);
                }
                // Once finished, the name may expand again beside itself: in a body B B both are
                // expanded.
                active.pop_back();
                return;
            }
        }
        if (expansion.out.size() == expansion.out_limit)
            throw CompileError(expansion.use, "macro expansion too large: '" + expansion.first.text +
                                                  "' expands to more than " + std::to_string(limits::kExpansionTokens) +
                                                  " tokens");
        Token copy = token;
        copy.where = expansion.use;
        expansion.out.push_back(std::move(copy));
    }

    const std::vector<std::filesystem::path>& include_dirs_;
    std::map<std::string, Macro> macros_;
    // Keys are the paths computed in process_file, canonical where that succeeded.
    std::set<std::filesystem::path> once_files_;
    PreprocessedScript result_;
    std::size_t source_bytes_ = 0;
    std::size_t source_tokens_ = 0;
    // Never reset between uses, so many moderate expansions together can reach the limit as well
    // as one large one.
    std::size_t expanded_tokens_ = 0;
    int includes_ = 0;
};

}  // namespace

PreprocessedScript preprocess(const std::filesystem::path& script,
                              const std::vector<std::filesystem::path>& include_dirs)
{
    return Preprocessor(include_dirs).run(script);
}

}  // namespace rcc
