#include "compiler_internal.h"

namespace rcc {

CompiledScript compileScript(const std::filesystem::path& script, const std::vector<std::filesystem::path>& includeDirs) {
    PreprocessedScript preprocessed = preprocess(script, includeDirs);
    // An error at the very end (a missing END) names the script's last line with a token.
    const SourceLocation end = preprocessed.tokens.empty() ? SourceLocation{script.string(), 1} : preprocessed.tokens.back().where;
    CompiledScript compiled = parse(preprocessed, end);
    std::vector<std::filesystem::path> dependencies{script};
    dependencies.insert(dependencies.end(), preprocessed.includedFiles.begin(), preprocessed.includedFiles.end());
    dependencies.insert(dependencies.end(), compiled.dependencies.begin(), compiled.dependencies.end());
    compiled.dependencies = std::move(dependencies);
    return compiled;
}

namespace {

// Make's rules: spaces and '#' are escaped with a backslash, '$' doubled.
std::string escapeForMake(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

std::string makeDepfile(const std::string& target, const std::vector<std::filesystem::path>& inputs) {
    std::string out = escapeForMake(target) + ":";
    for (const auto& input : inputs) out += " \\\n  " + escapeForMake(std::filesystem::absolute(input).lexically_normal().string());
    return out + "\n";
}

}  // namespace rcc
