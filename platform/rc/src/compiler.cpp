#include "compiler_internal.h"

namespace rcc {

CompiledScript compile_script(const std::filesystem::path& script,
                              const std::vector<std::filesystem::path>& include_dirs)
{
    PreprocessedScript preprocessed = preprocess(script, include_dirs);
    // An error at the very end (a missing END) names the script's last line with a token.
    const SourceLocation end =
        preprocessed.tokens.empty() ? SourceLocation{script.string(), 1} : preprocessed.tokens.back().where;
    CompiledScript compiled = parse(preprocessed, end);
    std::vector<std::filesystem::path> dependencies{script};
    dependencies.insert(dependencies.end(), preprocessed.included_files.begin(), preprocessed.included_files.end());
    dependencies.insert(dependencies.end(), compiled.dependencies.begin(), compiled.dependencies.end());
    compiled.dependencies = std::move(dependencies);
    return compiled;
}

namespace {

// Make's rules: spaces and '#' are escaped with a backslash, '$' doubled.
std::string escape_for_make(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        if (c == ' ' || c == '#')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out;
}

}  // namespace

std::string make_depfile(const std::string& target, const std::vector<std::filesystem::path>& inputs)
{
    std::string out = escape_for_make(target) + ":";
    for (const auto& input : inputs)
        out += " \\\n  " + escape_for_make(std::filesystem::absolute(input).lexically_normal().string());
    return out + "\n";
}

}  // namespace rcc
