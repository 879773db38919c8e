/*
 * Takes one named option out of argv in a single pass, moving the arguments it keeps towards the
 * front, so their order stays and no memory is allocated for the list.
 */
#include "file_option.h"

namespace tellvane {

std::optional<std::string> take_file_option(int& argc, char** argv, std::string_view name, FileValue value,
                                            std::string& problem, ValueWords words)
{
    const std::string what(words.what);
    const std::string placeholder(words.placeholder);
    const std::string option(name);
    std::optional<std::string> file;
    // The program's name stays in place. `kept` never passes `i`, so no argument is overwritten
    // before it is read.
    int kept = argc > 0 ? 1 : 0;
    bool options_end = false;
    for (int i = kept; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!options_end && argument == "--")
            options_end = true;
        if (options_end || !argument.starts_with(name)) {
            argv[kept++] = argv[i];
        } else if (argument == name) {
            if (value == FileValue::MayBeLeftOut)
                file = std::string();
            else if (i + 1 < argc)
                file = argv[++i];
            else
                problem = option + " needs " + what + ": " + option + "=" + placeholder + ".";
        } else if (argument[name.size()] == '=') {
            file = std::string(argument.substr(name.size() + 1));
            if (file->empty())
                problem = option + "= needs " + what +
                          (value == FileValue::MayBeLeftOut ? "; " + option + " alone writes to standard error." : ".");
        } else {
            // A longer option that merely begins with the name, as `--viewer` does with `--view`,
            // is kept.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // argv must still end in a null pointer after it shrinks.
    if (argc >= 0 && argv)
        argv[argc] = nullptr;
    return file;
}

}  // namespace tellvane
