/*
 * Prints what each listed port names, then each serial device found with either its port or the
 * shell command that maps it. The first loop in write_port_listing probes the ports and records
 * two things the second loop needs: the resolved device of each usable port, and the numbers still
 * free. The second loop compares devices with the former and hands out the latter. Notes on the
 * port directory, automatic numbers and access rights follow the part they concern.
 */
#include "port_listing.h"

#include <algorithm>
#include <filesystem>

#include "ports/automatic_numbers.h"
#include "ports/device_probe.h"
#include "ports/port_directory.h"
#include "ports/usb_serial.h"

namespace tellvane {
namespace {

namespace fs = std::filesystem;

// Two names of one device, such as a link and its node, become equal here and can be compared. A
// path that does not resolve gives an empty string, which callers must not take for a match.
std::string canonical_or_empty(const std::string& path)
{
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? std::string() : resolved.string();
}

// The order of the checks matters: each return ends the line at the first thing that makes the
// port unusable, so access and holders are told only for a serial device that can answer.
std::string describe(const ports::DeviceProbe& probe)
{
    std::string text = probe.path;
    if (!probe.link_target.empty())
        text += " -> " + probe.link_target;
    if (!probe.exists)
        return text + (probe.link_target.empty() ? ": missing" : ": missing (the link points nowhere)");
    if (!probe.serial)
        return text + ": not a serial device (" + probe.kind + ")";
    // The node opens, so "may be opened" would mislead: nothing behind it ever answers.
    if (probe.no_uart)
        return text + ": serial port node, but " + ports::kNoUartAnswers;
    text += probe.pseudo_terminal ? ": serial device (pseudo-terminal)" : ": serial device";
    text += probe.may_open ? ", may be opened" : ", may not be opened by this user (" + probe.access + ")";
    if (probe.holders.empty()) {
        text += ports::sees_all_processes() ? ", free" : ", not open in any other program of this user";
    } else {
        // Open is not busy: Start refuses a line only when its holder locked it.
        text += ", also open in ";
        for (size_t i = 0; i < probe.holders.size(); ++i)
            text += (i ? ", " : "") + probe.holders[i].name + " (pid " + std::to_string(probe.holders[i].pid) + ")";
    }
    return text;
}

// A number the port directory gave a device by itself: which device, and whether it is there.
std::string describe_automatic(const ports::DeviceProbe& probe, const std::string& name)
{
    const std::string link = probe.path + " -> " + probe.link_target;
    if (!probe.exists)
        return link + ": not plugged in; the number is kept for " + name + " (assigned automatically)";
    std::string text = describe(probe);
    // Relies on describe() beginning with the same "path -> target" text: the resolved device goes
    // right after it, as in "com3 -> auto/x -> /dev/ttyUSB0: serial device".
    if (const std::string device = canonical_or_empty(probe.path); !device.empty())
        text.insert(link.size(), " -> " + device);
    return text + "; assigned automatically";
}

}  // namespace

std::string shell_quote(const std::string& word)
{
    // An empty word needs quotes too, or the shell would see no argument at all.
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+:,=@%") ==
            std::string::npos)
        return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void write_port_listing(std::ostream& out, const std::vector<ports::FoundDevice>& devices,
                        const ports::Numbering& numbering, const std::vector<ports::UnservedSerialInterface>& unserved,
                        const ports::ScanRoots& roots)
{
    const std::string directory = ports::port_directory();
    // The variable stays outside shell_quote, which would put it in single quotes because of the $
    // and keep the shell from expanding it.
    const std::string shown_directory = directory.empty() ? "$TELLVANE_PORTS_DIR" : shell_quote(directory);
    out << "Port directory: "
        << (directory.empty() ? "none (HOME is not set; set TELLVANE_PORTS_DIR to a directory)" : directory) << "\n";

    // What each port names now, and which ports name no serial device and so may be mapped.
    std::string named[kListedPorts + 1];
    // Filled in ascending order, so the lowest free number is suggested first.
    std::vector<int> free_ports;
    bool access_denied = false;
    int directory_error = 0;
    for (int port = 1; port <= kListedPorts; ++port) {
        const ports::PortPath resolved = ports::resolve_port(directory, port, roots);
        if (resolved.directory_error) {
            directory_error = resolved.directory_error;
            out << "Com" << port << "  " << resolved.path << ": cannot be opened, "
                << ports::port_directory_problem(directory_error) << "\n";
            // The number still counts as free, so the devices below get a command to map them even
            // when the directory cannot be used.
            free_ports.push_back(port);
            continue;
        }
        ports::DeviceProbe probe = ports::probe_device(resolved.path);
        if (const std::string name = ports::automatic_name(directory, port); !name.empty())
            out << "Com" << port << "  " << describe_automatic(probe, name) << "\n";
        else if (!ports::number_of_this_run(directory, port, roots).empty())
            out << "Com" << port << "  " << describe(probe) << "; assigned automatically, for this run only\n";
        else
            out << "Com" << port << "  " << describe(probe) << "\n";
        // A missing device, one that is not serial or a node without a UART leaves its port free
        // to be mapped anew. Missing access does not: the port keeps its device, and the hint at
        // the end is printed.
        const bool usable = probe.exists && probe.serial && !probe.no_uart;
        if (usable)
            named[port] = canonical_or_empty(probe.path);
        else
            free_ports.push_back(port);
        access_denied = access_denied || (usable && !probe.may_open);
    }

    if (directory_error)
        out << "No port can be opened: " << ports::port_directory_problem(directory_error) << ";\n"
            << ports::kPortDirectoryRemedy << ".\n";

    if (numbering.off)
        out << "Automatic numbers are off: " << directory << "/" << ports::kNumbersOff
            << " is there (remove it to turn them on).\n";
    if (!numbering.not_kept.empty())
        out << numbering.not_kept << ".\n";

    out << "\nSerial devices on this machine:\n";
    if (devices.empty())
        out << "  none found\n";
    // Moves on with each suggestion, so no two devices are offered the same port. With ports 2 and
    // 5 free, the first unmapped device gets Com2, the second Com5 and a third the placeholder N.
    size_t next_free = 0;
    for (const ports::FoundDevice& device : devices) {
        out << "  " << device.preferred();
        if (!device.stable_name.empty())
            out << " (" << device.device << ")";
        else if (!device.detail.empty())
            out << " (" << device.detail << ")";
        int mapped_as = 0;
        const std::string resolved = canonical_or_empty(device.device);
        // Stops at the lowest port that names the device. Ports without a usable device have an
        // empty entry, so an unresolved device must be kept from matching them.
        for (int port = 1; port <= kListedPorts && !mapped_as; ++port)
            if (!resolved.empty() && named[port] == resolved)
                mapped_as = port;
        if (mapped_as) {
            out << ": is Com" << mapped_as << "\n";
            continue;
        }
        const std::string port =
            next_free < free_ports.size() ? std::to_string(free_ports[next_free++]) : std::string("N");
        // With -f an existing link is replaced, and with -n a link that points to a directory is
        // itself replaced rather than followed.
        out << ": map it as Com" << port << " with\n"
            << "      mkdir -p " << shown_directory << " && ln -sfn " << shell_quote(device.preferred()) << " "
            << (directory.empty() ? shown_directory + "/com" + port : shell_quote(directory + "/com" + port)) << "\n";
        if (port == "N")
            out << "    (Com1 to Com" << kListedPorts << " all name serial devices: choose which to replace)\n";
        if (std::find(numbering.unnumbered.begin(), numbering.unnumbered.end(), device.device) !=
            numbering.unnumbered.end())
            out << "    (it got no number by itself: Com1 to Com" << kListedPorts << " are all taken)\n";
    }
    if (!unserved.empty())
        out << "\nUSB serial devices without a serial port node:\n";
    for (const ports::UnservedSerialInterface& interface : unserved)
        out << "  " << ports::describe_unserved(interface) << "\n";
    // Printed once, after the devices, however many ports lack access.
    if (access_denied)
        out << "\nTo open a serial device, this user needs read and write access to it; on Debian, join\n"
               "its group (usually dialout): sudo usermod -aG dialout \"$USER\", then log in again.\n";
}

}  // namespace tellvane
