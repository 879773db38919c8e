/*
 * Turns the command line into a checked Options, or throws std::invalid_argument at the first
 * problem met. parse_options walks the arguments once, left to right, and hands numbers and hex
 * text to strict parsers that accept the whole value or refuse it. Checks that involve several
 * options, such as a count with its source, wait until the walk is over, so they don't depend on
 * the order the user typed. The limits sit in constants that the pacing arithmetic relies on.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace vport {

// The ranges and defaults here are typed by hand, so a change to kMinRate, kMaxRate, kMaxCount,
// the port range or the demo rate of 4 has to be repeated in this text.
const char* usage()
{
    return "Usage: tellvane-vport [options]\n"
           "Creates a pseudo-terminal, links its device side as comN in the port directory, and\n"
           "feeds bytes to it. The link is removed when it ends (SIGINT/SIGTERM or --hang-up).\n"
           "\n"
           "  --port N           link as comN, N 1..255 (default 1)\n"
           "  --dir DIR          port directory (default $TELLVANE_PORTS_DIR, else\n"
           "                     $XDG_CONFIG_HOME/tellvane/ports, else\n"
           "                     ~/.config/tellvane/ports)\n"
           "Byte source (one; default: none, just hold the port open):\n"
           "  --stdin            bytes read from standard input\n"
           "  --file PATH        the bytes of a file\n"
           "  --hex HEX          bytes given in hexadecimal, e.g. \"41 0a 00\" or 410a00\n"
           "  --rate R           a counting pattern 00 01 .. ff paced at R bytes per second,\n"
           "                     0.001..10000000 (11520 is a 115200-baud line)\n"
           "  --flood            the counting pattern as fast as the port takes it\n"
           "  --demo             a readable text line repeated, a few bytes per second\n"
           "  --count N          stop --rate, --flood or --demo after N bytes, 1..2^53\n"
           "  --demo-rate R      bytes per second for --demo (default 4)\n"
           "Other:\n"
           "  --hang-up          once everything was fed and read by the other side, close the\n"
           "                     master (the reader sees a hang-up) and exit\n"
           "  --print-written    print in hex what the program writes to the port\n"
           "  --help             this text\n";
}

// Collects the digits first and pairs them afterwards, so separators carry no meaning: "41 0a 00"
// and "410a00" both leave six digits and give the bytes 0x41, 0x0a and 0x00.
std::vector<std::uint8_t> parse_hex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        // The cast matters where char is signed: a byte above 0x7f would be negative, and isxdigit
        // is undefined for that.
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c == ' ' || c == ',' || c == ':')
            continue;
        else
            throw std::invalid_argument(std::string("--hex: not a hex digit: '") + c + "'");
    }
    // Catches text made only of separators, such as ", :", as well as empty text.
    if (digits.empty())
        throw std::invalid_argument("--hex: expected at least one byte, got '" + text + "'");
    // Guarantees full pairs below; otherwise "410" would give 0x41 and then 0x00 from the lone
    // last digit.
    if (digits.size() % 2)
        throw std::invalid_argument("--hex: odd number of digits");
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

namespace {

// Upper bounds, each well past any real use, so that a slip of the finger is refused instead of
// overflowing the arithmetic that paces the bytes:
// - rates: the fastest serial lines carry a few hundred thousand bytes per second; beyond
//   ten million, pacing means nothing and --flood says what is meant;
// - the slowest rate, one byte in a thousand seconds, keeps the time of the next byte within
//   what the clock can hold;
// - a count up to 2^53 stays exact in the double arithmetic of the pacing, and is more than
//   even --flood sends in days.
constexpr double kMinRate = 0.001;
constexpr double kMaxRate = 10'000'000;
// The shift is done in 64 bits because a plain int 1 can't be shifted by 53.
constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 53;

// Builds the exception but leaves the throw to the caller.
std::invalid_argument bad_value(std::string_view option, const std::string& value, const std::string& expected)
{
    return std::invalid_argument(std::string(option) + ": expected " + expected + ", got '" + value + "'");
}

// Decimal digits only: no sign, exponent, space, hex or fraction.
std::uint64_t parse_whole(std::string_view option, const std::string& value, std::uint64_t low, std::uint64_t high)
{
    const std::string expected = "a whole number " + std::to_string(low) + ".." + std::to_string(high);
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    // An overflow shows only in error: 99999999999999999999 is all digits and is read to the end,
    // yet number stays 0.
    auto [stop, error] = std::from_chars(value.data(), end, number);
    bool digits_only =
        !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits_only || stop != end || error != std::errc() || number < low || number > high)
        throw bad_value(option, value, expected);
    return number;
}

// Digits with an optional fraction ("11520", "0.5"): no sign, exponent, inf or nan.
double parse_rate(std::string_view option, const std::string& value)
{
    // Spelled out rather than built from kMinRate and kMaxRate, so it has to change with them.
    const std::string expected = "bytes per second, a decimal number from 0.001 to 10000000";
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // Without a point, npos makes whole the entire text. "1.2.3" splits at its first point, and
    // the second one then fails the digit test on the fraction.
    std::size_t point = value.find('.');
    std::string_view whole = std::string_view(value).substr(0, point);
    std::string_view fraction =
        point == std::string::npos ? std::string_view() : std::string_view(value).substr(point + 1);
    // The shape is tested before from_chars, which by itself would accept "1e3" or "inf". A point
    // needs digits on both sides, so "5." and ".5" are refused.
    bool well_formed =
        !whole.empty() && std::all_of(whole.begin(), whole.end(), is_digit) &&
        (point == std::string::npos || (!fraction.empty() && std::all_of(fraction.begin(), fraction.end(), is_digit)));
    double number = 0;
    if (well_formed) {
        const char* end = value.data() + value.size();
        auto [stop, error] = std::from_chars(value.data(), end, number);
        well_formed = stop == end && error == std::errc();
    }
    // "0.0005" is well formed and still ends here, since it lies below 0.001.
    if (!well_formed || !(number >= kMinRate && number <= kMaxRate))
        throw bad_value(option, value, expected);
    return number;
}

// Any source already set counts, even the same one, so "--rate 5 --rate 6" throws. Options that
// don't pass through here, such as --port, keep the last value given.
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
    // Held apart from options.rate, since --demo-rate may come before --demo and --rate writes
    // that same field.
    std::optional<double> demo_rate;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes the next argument as it stands, even one that starts with dashes, and moves the
        // loop's i past it. With "--port 3" at index 1, i becomes 2 and the loop goes on at 3.
        // Call it once per option, or it swallows the following argument too.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(std::string(arg) + " needs a value");
            return argv[++i];
        };
        // An empty directory must not get through, because in Options it stands for the default
        // one.
        auto non_empty = [&](const std::string& text, const char* what) -> std::string {
            if (text.empty())
                throw std::invalid_argument(std::string(arg) + ": expected " + what + ", got ''");
            return text;
        };
        if (arg == "--help" || arg == "-h") {
            // The walk goes on after --help, so a bad argument later on still throws.
            options.help = true;
        } else if (arg == "--port") {
            options.port = static_cast<int>(parse_whole(arg, value(), 1, 255));
        } else if (arg == "--dir") {
            options.directory = non_empty(value(), "a directory");
        } else if (arg == "--stdin") {
            set_source(options, SourceKind::Stdin);
        } else if (arg == "--file") {
            // The source is claimed before its value is read, so "--stdin --file" is reported as
            // two sources and not as a missing value.
            set_source(options, SourceKind::File);
            options.file = non_empty(value(), "a file");
        } else if (arg == "--hex") {
            set_source(options, SourceKind::Hex);
            options.hex = parse_hex(value());
        } else if (arg == "--rate") {
            set_source(options, SourceKind::Rate);
            options.rate = parse_rate(arg, value());
        } else if (arg == "--flood") {
            set_source(options, SourceKind::Flood);
        } else if (arg == "--demo") {
            set_source(options, SourceKind::Demo);
        } else if (arg == "--demo-rate") {
            demo_rate = parse_rate(arg, value());
        } else if (arg == "--count") {
            options.count = parse_whole(arg, value(), 1, kMaxCount);
        } else if (arg == "--hang-up") {
            options.hang_up = true;
        } else if (arg == "--print-written") {
            options.print_written = true;
        } else {
            throw std::invalid_argument("unknown option '" + std::string(arg) + "' (see --help)");
        }
    }
    // Options that the chosen source would silently ignore are refused, so that nobody waits
    // for a count or a pace that never applies.
    bool counted =
        options.source == SourceKind::Rate || options.source == SourceKind::Flood || options.source == SourceKind::Demo;
    // Tests whether a count was given, not its value; parse_whole has already ruled out 0.
    if (options.count && !counted)
        throw std::invalid_argument("--count: applies only to --rate, --flood or --demo");
    if (demo_rate && options.source != SourceKind::Demo)
        throw std::invalid_argument("--demo-rate: applies only to --demo");
    // Only a demo gets the default of 4 here; --rate keeps its parsed value and the other sources
    // keep 0.
    if (options.source == SourceKind::Demo)
        options.rate = demo_rate.value_or(4);
    return options;
}

}  // namespace vport
