/*
 * Answers the options that need no window and turns each run into an exit status. A start without
 * options yields an empty result, which leaves the caller to go on and open the window. Otherwise
 * one QCommandLineParser both checks the arguments and supplies the option list for the help text.
 * Answers go to the output stream and problems to the error stream. The output stream is tested
 * once at the end, so a failed write also changes the status.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cctype>

#include "afx/resources.h"
#include "device_scan.h"
#include "port_listing.h"
#include "win32/ports.h"

namespace tellvane {
namespace {

// Kept apart from 1, which is returned when the arguments were fine but the answer could not be
// given or written.
constexpr int kUsageError = 2;

// The program's name and version come from its version information, as the About box's do.
std::string program_name()
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, and a plain char above 0x7F can be negative.
    std::string name = afx::version_string("InternalName").value_or("tellvane");
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string program_version()
{
    const rc::VersionInfo* info = afx::find_version_info();
    return info ? afx::format_version(info->product_version_ms, info->product_version_ls) : std::string("unknown");
}

// Qt names the program "<executable_name>" when no application object exists yet.
std::string help_text(const QCommandLineParser& parser, const std::string& name)
{
    std::string text = parser.helpText().toStdString();
    // Only the first line is replaced. The kept part starts at the newline itself, so the new
    // usage line needs none of its own unless no newline was found.
    size_t end_of_usage = text.find('\n');
    text = "Usage: " + name + " [options]" + (end_of_usage == std::string::npos ? "\n" : text.substr(end_of_usage));
    return text + "\nCom1 to Com6 are found through the port directory (see --port-directory): a symbolic\n"
                  "link comN there names the device behind ComN; without one, ComN is /dev/ttyS<N-1>.\n"
                  "The directory is $TELLVANE_PORTS_DIR when set, else $XDG_CONFIG_HOME/tellvane/ports,\n"
                  "else ~/.config/tellvane/ports. See tellvane(1).\n";
}

}  // namespace

std::optional<int> answer_command_line(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    // This also covers an argc of 0, so argv[0] is not relied on below this point.
    if (argc <= 1)
        return std::nullopt;
    const std::string name = program_name();

    QCommandLineParser parser;
    parser.setApplicationDescription("Shows every byte a serial port receives. Without options, opens its window.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption list_ports("list-ports",
                                        "Show the device each of Com1 to Com6 names, and the serial devices of this "
                                        "machine with the command that maps each one as a port.");
    const QCommandLineOption port_directory("port-directory", "Print the port directory and exit.");
    // Listed here for --help only: the program takes --trace[=FILE] out before this parser runs.
    const QCommandLineOption trace("trace",
                                   "Open the window and write a line for every Win32 call and framework message to "
                                   "standard error, or with --trace=FILE to FILE. See tellvane(1).");
    parser.addOptions({help, version, list_ports, port_directory, trace});

    // The program's own name stays in the list, because parse() takes the first entry as the
    // program and skips it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // parse() reports errors through its result, while process() would print them and end the
    // program itself.
    std::string problem;
    if (!parser.parse(arguments))
        problem = parser.errorText().toStdString();
    else if (!parser.positionalArguments().isEmpty())
        problem = "unexpected argument '" + parser.positionalArguments().first().toLocal8Bit().toStdString() +
                  "': the program takes options only.";
    if (!problem.empty()) {
        err << name << ": " << problem << "\nTry '" << name << " --help' for the options.\n";
        return kUsageError;
    }

    // The first match wins: with both --version and --help given, only the help is printed.
    if (parser.isSet(help)) {
        out << help_text(parser, name);
    } else if (parser.isSet(version)) {
        out << name << " " << program_version() << "\n";
    } else if (parser.isSet(list_ports)) {
        write_port_listing(out, scan_serial_devices());
    } else if (parser.isSet(port_directory)) {
        const std::string directory = win32::port_directory();
        if (directory.empty()) {
            err << name << ": no port directory: neither TELLVANE_PORTS_DIR nor HOME is set.\n";
            return 1;
        }
        out << directory << "\n";
    }
    // Buffered text may fail only when it is really written, for example to a full disk, so the
    // flush has to come before the stream is tested.
    out.flush();
    if (!out) {
        err << name << ": cannot write to standard output.\n";
        return 1;
    }
    return 0;
}

}  // namespace tellvane
