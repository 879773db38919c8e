// tellvane_rc: compiles a resource script into C++ tables.
//   tellvane_rc [-I dir]... [--depfile file [--depfile-target name]] -o out.cpp script.rc
// The depfile names the output unless another target is given (a build rule
// that writes a temporary file and copies it names the final file).
// Errors go to stderr as "file:line: error: message" with exit status 1;
// the output file is written only when the script compiled.
#include "compiler_internal.h"

#include <fstream>
#include <iostream>

namespace {

int usage(const std::string& problem) {
    std::cerr << "tellvane_rc: " << problem << "\n"
              << "usage: tellvane_rc [-I dir]... [--depfile file [--depfile-target name]] -o out.cpp script.rc\n";
    return 2;
}

bool writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        std::cerr << "tellvane_rc: cannot write '" << path.string() << "'\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> includeDirs;
    std::filesystem::path output, depfile, script;
    std::string depfileTarget;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-I" && hasValue) includeDirs.emplace_back(argv[++i]);
        else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) includeDirs.emplace_back(arg.substr(2));
        else if (arg == "-o" && hasValue) output = argv[++i];
        else if (arg == "--depfile" && hasValue) depfile = argv[++i];
        else if (arg == "--depfile-target" && hasValue) depfileTarget = argv[++i];
        else if (!arg.empty() && arg[0] == '-') return usage("unknown or incomplete option '" + arg + "'");
        else if (script.empty()) script = arg;
        else return usage("more than one script given");
    }
    if (script.empty() || output.empty()) return usage("a script and -o are required");

    try {
        const rcc::CompiledScript compiled = rcc::compileScript(script, includeDirs);
        for (const auto& warning : compiled.warnings) std::cerr << warning << "\n";
        if (!writeFile(output, rcc::emitTables(compiled, script.filename().string()))) return 1;
        if (!depfile.empty() && !writeFile(depfile, rcc::makeDepfile(depfileTarget.empty() ? output.string() : depfileTarget, compiled.dependencies))) return 1;
    } catch (const rcc::CompileError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        // Nothing the script says should lead here; the script is the best place to name.
        std::cerr << rcc::formatDiagnostic({script.string(), 0}, "error", error.what()) << "\n";
        return 1;
    }
    return 0;
}
