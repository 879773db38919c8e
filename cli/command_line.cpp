/*
 * Answers what needs no window and tells the caller whether to go on and open one.
 * answer_command_line first has the view option taken out of argv, then sorts a copy of the rest:
 * options that QApplication knows are passed over, and the others go to a QCommandLineParser. A
 * mistake found at any of these steps ends in one message on the error stream and the usage
 * status. The view is started only as the function returns empty, so an answer or a refusal leaves
 * it unstarted.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "afx/resources.h"
#include "port_listing.h"
#include "ports/automatic_numbers.h"
#include "ports/device_scan.h"
#include "ports/usb_serial.h"
#include "ports/port_directory.h"
#include "view_option.h"
#include "view_start.h"

namespace tellvane {
namespace {

// Exit status of a refused command line. An answer that fails, such as output that cannot be
// written, gives 1, so a script can tell the two apart.
constexpr int kUsageError = 2;

// The program's name and version come from its version information, as the About box's do.
std::string program_name()
{
    std::string name = afx::version_string("InternalName").value_or("tellvane");
    // std::tolower is defined for EOF and the values of unsigned char only, so a char that may be
    // negative is converted first.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string program_version()
{
    // The product version is shown. Without version information the word "unknown" takes its
    // place, so --version still has an answer.
    const rc::VersionInfo* info = afx::find_version_info();
    return info ? afx::format_version(info->product_version_ms, info->product_version_ls) : std::string("unknown");
}

// Qt names the program "<executable_name>" when no application object exists yet.
std::string help_text(const QCommandLineParser& parser, const std::string& name)
{
    // Replaces the first line of Qt's text, its usage line, with one that has our name. The substr
    // starts at the line break and so keeps it; a text without any break gets one.
    std::string text = parser.helpText().toStdString();
    size_t end_of_usage = text.find('\n');
    text = "Usage: " + name + " [options]" + (end_of_usage == std::string::npos ? "\n" : text.substr(end_of_usage));
    return text + "\nCom1 to Com6 are found through the port directory (see --port-directory): a symbolic\n"
                  "link comN there names the device behind ComN; without one, ComN is /dev/ttyS<N-1>.\n"
                  "A USB adapter or board no link names gets the lowest free number by itself, kept\n"
                  "there as comN -> auto/<device> (touch noauto there to turn that off).\n"
                  "The directory is $TELLVANE_PORTS_DIR when set, else $XDG_CONFIG_HOME/tellvane/ports,\n"
                  "else ~/.config/tellvane/ports. Qt's standard options (-style, -platform, -reverse, ...)\n"
                  "are passed on to Qt. See tellvane(1).\n";
}

// The standard options QApplication takes (with one or two dashes), left for it: the value
// follows as the next argument, or after '=' where Qt allows that.
enum class QtValue { None, Next, NextOrAttached, Attached };
// The name has no dashes, because qt_option_length strips one or two before it compares.
struct QtOption {
    std::string_view name;
    QtValue value;
};
// clang-format off
constexpr QtOption kQtOptions[] = {
    {"platform", QtValue::Next},        {"platformpluginpath", QtValue::Next}, {"platformtheme", QtValue::Next},
    {"plugin", QtValue::Next},          {"qwindowgeometry", QtValue::Next},    {"qwindowicon", QtValue::Next},
    {"qwindowtitle", QtValue::Next},    {"session", QtValue::Next},            {"display", QtValue::Next},
    {"geometry", QtValue::Next},        {"style", QtValue::NextOrAttached},    {"stylesheet", QtValue::NextOrAttached},
    {"qmljsdebugger", QtValue::Attached}, {"reverse", QtValue::None},          {"widgetcount", QtValue::None},
};
// clang-format on

// How many arguments from `at` are a Qt option with its value (0: not one); `problem` is set
// when the option lacks its value.
int qt_option_length(const std::vector<std::string>& arguments, size_t at, std::string& problem)
{
    // Only this view is shortened; the argument keeps its dashes for the message. `-style fusion`
    // gives 2, `--style=fusion` gives 1, and `--platform=xcb` gives 0, because the table lets that
    // option take its value only as the next argument.
    std::string_view argument = arguments[at];
    if (!argument.starts_with('-'))
        return 0;
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const auto* option = std::find_if(std::begin(kQtOptions), std::end(kQtOptions),
                                      [name](const QtOption& o) { return o.name == name; });
    // A 0 leaves the argument to our own parser, which refuses it if it does not know it either.
    if (option == std::end(kQtOptions))
        return 0;
    const bool attached = equals != std::string_view::npos;
    if (attached)
        return option->value == QtValue::NextOrAttached || option->value == QtValue::Attached ? 1 : 0;
    if (option->value == QtValue::None)
        return 1;
    if (option->value == QtValue::Attached)
        return 0;
    // The result is 1 although the value is missing: with 0 the caller would add the option to our
    // own arguments. The loop there stops on `problem`.
    if (at + 1 >= arguments.size()) {
        problem = "option '" + arguments[at] + "' needs a value.";
        return 1;
    }
    return 2;
}

// The argument as the user typed it that gave the parser's unknown `name`.
std::string as_typed(const std::vector<std::string>& arguments, const QString& name)
{
    for (const std::string& argument : arguments) {
        std::string_view bare = argument;
        // An argument made of dashes only gives npos here, and removing more than the size is
        // undefined, so the prefix is limited to the size.
        bare.remove_prefix(std::min(bare.find_first_not_of('-'), bare.size()));
        // Compares without the value: for the unknown name `stlye`, the argument `--stlye=x` is
        // cut to `stlye` and matches.
        if (bare.substr(0, bare.find('=')) == name.toStdString())
            return argument;
    }
    return name.toStdString();
}

}  // namespace

std::optional<int> answer_command_line(int& argc, char** argv, std::ostream& out, std::ostream& err)
{
    const std::string name = program_name();
    std::string problem;
    // Runs before the arguments are counted: with `--view` alone argc drops to 1, and the window
    // opens as it does without options.
    const std::optional<view::ViewOption> view_option = view::take_view_option(argc, argv, problem);
    if (!problem.empty()) {
        err << name << ": " << problem << "\nTry '" << name << " --help' for the options.\n";
        return kUsageError;
    }
    // The window opens: with --view, the view beside it.
    const auto go_on = [&]() -> std::optional<int> {
        if (view_option)
            view::start_view(*view_option);
        return std::nullopt;
    };
    // Also protects the copy below: with an argc of 0, the range from argv + 1 to argv + argc
    // would end before it begins.
    if (argc <= 1)
        return go_on();

    // Qt's own options go on to QApplication; what is left is ours, or refused as typed.
    std::vector<std::string> given(argv + 1, argv + argc);
    // Sorting works on the copy, so argv still holds Qt's options when QApplication reads it.
    std::vector<std::string> ours;
    // Stops at the first problem, so that one is reported and no later one replaces it.
    for (size_t i = 0; i < given.size() && problem.empty();) {
        if (const int length = qt_option_length(given, i, problem)) {
            i += static_cast<size_t>(length);
            continue;
        }
        ours.push_back(given[i++]);
    }
    // Only Qt options were given, as in `-style fusion`, so the window opens. With `-style fusion
    // --version` one argument is ours and is answered instead.
    if (problem.empty() && ours.empty())
        return go_on();

    QCommandLineParser parser;
    // "-stlye" is one unknown option, not five unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription("Shows every byte a serial port receives. Without options, opens its window.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption list_ports("list-ports",
                                        "Show the device each of Com1 to Com6 names, and the serial devices of this "
                                        "machine with the command that maps each one as a port. A USB serial device "
                                        "that no port names gets the lowest free number first.");
    const QCommandLineOption port_directory("port-directory", "Print the port directory and exit.");
    // Listed here for --help only: the program takes --trace, --capture, --view and --frame-gap out
    // before this parser runs.
    const QCommandLineOption trace("trace",
                                   "Open the window and write a line for every Win32 call and framework message to "
                                   "standard error, or with --trace=FILE to FILE. See tellvane(1).");
    const QCommandLineOption capture("capture",
                                     "Open the window and write every byte read from the port to FILE, raw and in "
                                     "order, across every Start of the run. An existing FILE is replaced, as the "
                                     "shell's > does.",
                                     "FILE");
    const QCommandLineOption line_view(
        "view", "Open the window and beside it a second window of every byte read, one row per "
                "frame (the bytes between the line's pauses), each with its time since Start, its "
                "offset, hex and text; Start, Stop, disconnects and line errors in their place.");
    const QCommandLineOption frame_gap("frame-gap",
                                       "With --view: a pause longer than MS milliseconds (1 to 60000) ends a frame. "
                                       "Default: 3.5 characters at the line's rate, at least 1 ms.",
                                       "MS");
    parser.addOptions({help, version, list_ports, port_directory, trace, capture, line_view, frame_gap});

    // The parser takes the first entry for the program's name and skips it, so argv[0] has to lead
    // the list.
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (const std::string& argument : ours)
        arguments << QString::fromLocal8Bit(argument.c_str());
    // parse() only reports a mistake, where process() would print and exit by itself, so streams
    // and status stay with this function. A problem found earlier skips the parsing and keeps its
    // message. A failure without an unknown name, such as a missing value, is told in Qt's words.
    if (problem.empty() && !parser.parse(arguments))
        problem = parser.unknownOptionNames().isEmpty()
                      ? parser.errorText().toStdString()
                      : "unknown option '" + as_typed(ours, parser.unknownOptionNames().first()) + "'.";
    else if (problem.empty() && !parser.positionalArguments().isEmpty())
        problem = "unexpected argument '" + parser.positionalArguments().first().toLocal8Bit().toStdString() +
                  "': the program takes options only.";
    if (!problem.empty()) {
        err << name << ": " << problem << "\nTry '" << name << " --help' for the options.\n";
        return kUsageError;
    }

    // One answer per run, the first in this order: `--version --help` prints the help.
    if (parser.isSet(help)) {
        out << help_text(parser, name);
    } else if (parser.isSet(version)) {
        out << name << " " << program_version() << "\n";
    } else if (parser.isSet(list_ports)) {
        // A device plugged in since it was last seen gets its number before the list is made.
        const ports::Numbering numbering = ports::number_new_devices();
        // The numbering is made in a statement of its own because the order in which arguments are
        // evaluated is unspecified, and the scan has to come after it.
        write_port_listing(out, ports::scan_serial_devices(), numbering, ports::unserved_serial_interfaces());
    } else if (parser.isSet(port_directory)) {
        const std::string directory = ports::port_directory();
        if (directory.empty()) {
            err << name << ": no port directory: neither TELLVANE_PORTS_DIR nor HOME is set.\n";
            return 1;
        }
        out << directory << "\n";
    }
    // Buffered text may fail only when it is written out, on a full disk for example, so the
    // stream is flushed before its state decides the exit status.
    out.flush();
    if (!out) {
        err << name << ": cannot write to standard output.\n";
        return 1;
    }
    return 0;
}

}  // namespace tellvane
