// vport's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vport {

enum class SourceKind { None, Stdin, File, Hex, Rate, Flood, Demo };

struct Options {
    int port = 1;
    std::string directory;  // empty: the user's port directory
    SourceKind source = SourceKind::None;
    std::string file;
    std::vector<std::uint8_t> hex;
    double rate = 0;                     // bytes per second for Rate and Demo
    std::optional<std::uint64_t> count;  // bytes to send for Rate, Flood and Demo
    bool hang_up = false;
    bool print_written = false;
    bool help = false;
};

// Throws std::invalid_argument with a message for the user.
Options parse_options(int argc, char** argv);
std::vector<std::uint8_t> parse_hex(const std::string& text);
const char* usage();

}  // namespace vport
