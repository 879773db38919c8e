#include "options.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

namespace vport {

const char* usage()
{
    return "Usage: vport [options]\n"
           "Creates a pseudo-terminal, links its device side as comN in the port directory, and\n"
           "feeds bytes to it. The link is removed when vport ends (SIGINT/SIGTERM or --hang-up).\n"
           "\n"
           "  --port N           link as comN, N 1..255 (default 1)\n"
           "  --dir DIR          port directory (default $TELLVANE_PORTS_DIR, else\n"
           "                     ~/.config/tellvane/ports)\n"
           "Byte source (one; default: none, just hold the port open):\n"
           "  --stdin            bytes read from standard input\n"
           "  --file PATH        the bytes of a file\n"
           "  --hex HEX          bytes given in hexadecimal, e.g. \"41 0a 00\" or 410a00\n"
           "  --rate R           a counting pattern 00 01 .. ff paced at R bytes per second\n"
           "                     (11520 is a 115200-baud line)\n"
           "  --flood            the counting pattern as fast as the port takes it\n"
           "  --demo             a readable text line repeated, a few bytes per second\n"
           "  --count N          stop --rate, --flood or --demo after N bytes\n"
           "  --demo-rate R      bytes per second for --demo (default 4)\n"
           "Other:\n"
           "  --hang-up          once everything was fed and read by the other side, close the\n"
           "                     master (the reader sees a hang-up) and exit\n"
           "  --print-written    print in hex what the program writes to the port\n"
           "  --help             this text\n";
}

std::vector<std::uint8_t> parse_hex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c == ' ' || c == ',' || c == ':')
            continue;
        else
            throw std::invalid_argument(std::string("--hex: not a hex digit: '") + c + "'");
    }
    if (digits.size() % 2)
        throw std::invalid_argument("--hex: odd number of digits");
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

namespace {

double parse_positive(std::string_view option, const std::string& value)
{
    std::size_t used = 0;
    double number = 0;
    try {
        number = std::stod(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != value.size() || !(number > 0))
        throw std::invalid_argument(std::string(option) + ": expected a positive number, got '" + value + "'");
    return number;
}

void set_source(Options& options, SourceKind kind)
{
    if (options.source != SourceKind::None)
        throw std::invalid_argument("give only one of --stdin, --file, --hex, --rate, --flood, --demo");
    options.source = kind;
}

}  // namespace

Options parse_options(int argc, char** argv)
{
    Options options;
    double demo_rate = 4;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--port") {
            double port = parse_positive(arg, value());
            if (port != static_cast<int>(port) || port > 255)
                throw std::invalid_argument("--port: expected 1..255");
            options.port = static_cast<int>(port);
        } else if (arg == "--dir") {
            options.directory = value();
        } else if (arg == "--stdin") {
            set_source(options, SourceKind::Stdin);
        } else if (arg == "--file") {
            set_source(options, SourceKind::File);
            options.file = value();
        } else if (arg == "--hex") {
            set_source(options, SourceKind::Hex);
            options.hex = parse_hex(value());
        } else if (arg == "--rate") {
            set_source(options, SourceKind::Rate);
            options.rate = parse_positive(arg, value());
        } else if (arg == "--flood") {
            set_source(options, SourceKind::Flood);
        } else if (arg == "--demo") {
            set_source(options, SourceKind::Demo);
        } else if (arg == "--demo-rate") {
            demo_rate = parse_positive(arg, value());
        } else if (arg == "--count") {
            options.count = static_cast<std::uint64_t>(parse_positive(arg, value()));
        } else if (arg == "--hang-up") {
            options.hang_up = true;
        } else if (arg == "--print-written") {
            options.print_written = true;
        } else {
            throw std::invalid_argument("unknown option '" + std::string(arg) + "' (see --help)");
        }
    }
    if (options.source == SourceKind::Demo)
        options.rate = demo_rate;
    return options;
}

}  // namespace vport
