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

int usage(const std::string& problem)
{
    std::cerr << "tellvane_rc: " << problem << "\n"
              << "usage: tellvane_rc [-I dir]... [--depfile file [--depfile-target name]] -o out.cpp script.rc\n";
    return 2;
}

bool write_file(const std::filesystem::path& path, const std::string& content)
{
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

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> include_dirs;
    std::filesystem::path output, depfile, script;
    std::string depfile_target;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-I" && has_value)
            include_dirs.emplace_back(argv[++i]);
        else if (arg.rfind("-I", 0) == 0 && arg.size() > 2)
            include_dirs.emplace_back(arg.substr(2));
        else if (arg == "-o" && has_value)
            output = argv[++i];
        else if (arg == "--depfile" && has_value)
            depfile = argv[++i];
        else if (arg == "--depfile-target" && has_value)
            depfile_target = argv[++i];
        else if (!arg.empty() && arg[0] == '-')
            return usage("unknown or incomplete option '" + arg + "'");
        else if (script.empty())
            script = arg;
        else
            return usage("more than one script given");
    }
    if (script.empty() || output.empty())
        return usage("a script and -o are required");

    try {
        const rcc::CompiledScript compiled = rcc::compile_script(script, include_dirs);
        for (const auto& warning : compiled.warnings)
            std::cerr << warning << "\n";
        if (!write_file(output, rcc::emit_tables(compiled, script.filename().string())))
            return 1;
        if (!depfile.empty() &&
            !write_file(depfile, rcc::make_depfile(depfile_target.empty() ? output.string() : depfile_target,
                                                   compiled.dependencies)))
            return 1;
    } catch (const rcc::CompileError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        // Nothing the script says should lead here; the script is the best place to name.
        std::cerr << rcc::format_diagnostic({script.string(), 0}, "error", error.what()) << "\n";
        return 1;
    }
    return 0;
}
