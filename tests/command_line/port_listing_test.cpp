// What --list-ports says of the numbers devices got by themselves, written for a port directory
// and a numbering made up here: the machine running the tests has no USB serial device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "port_listing.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/usb_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tellvane;

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(PortListing, SaysWhichNumbersCameByThemselvesAndWhatHasNone)
{
    test_support::PortDir ports;
    test_support::UsbTree machine;
    test_support::PtyPair board;  // stands in for the board's tty
    machine.plug("ttyACM0", {.serial = "85036313530351F0B1C2"}, board.slave_path());
    const std::string name = "usb-2341_0043_85036313530351F0B1C2-if00";
    fs::create_directories(ports.path() + "/auto");
    fs::create_symlink(board.slave_path(), ports.path() + "/auto/" + name);
    ports.link(2, "auto/" + name);
    ports.link(3, "auto/usb-1a86_7523-port1-1.2-if00");  // unplugged

    ports::Numbering numbering;
    numbering.unnumbered = {"/dev/ttyUSB7"};
    numbering.not_kept = "Com numbers given for this run only: why";
    ports::UnservedSerialInterface unserved{"1-2:1.0", "USB Serial (1a86:7523)", "ch341", true, {{812, "claimer"}}};
    std::ostringstream out;
    write_port_listing(out, {{"/dev/ttyUSB7", {}, {}}}, numbering, {unserved}, {machine.dev(), machine.sys()});
    const std::vector<std::string> lines = lines_of(out.str());

    ASSERT_GE(lines.size(), 4u) << out.str();
    EXPECT_TRUE(lines[2].starts_with("Com2  " + ports.path() + "/com2 -> auto/" + name + " -> " + board.slave_path() +
                                     ": serial device (pseudo-terminal), may be opened, "))
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with("; assigned automatically")) << lines[2];
    EXPECT_EQ(lines[3], "Com3  " + ports.path() +
                            "/com3 -> auto/usb-1a86_7523-port1-1.2-if00: not plugged in; the number is kept for "
                            "usb-1a86_7523-port1-1.2-if00 (assigned automatically)");
    EXPECT_TRUE(has_line(lines, "Com numbers given for this run only: why.")) << out.str();
    // Which entry it may take depends on what this machine's /dev/ttyS0 is.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("  /dev/ttyUSB7: map it as Com");
    })) << out.str();
    EXPECT_TRUE(has_line(lines, "    (it got no number by itself: Com1 to Com6 are all taken)")) << out.str();
    EXPECT_TRUE(has_line(lines, "USB serial devices without a serial port node:")) << out.str();
    EXPECT_TRUE(has_line(lines, "  USB Serial (1a86:7523) at USB 1-2:1.0 has no serial port node: a program claims it "
                                "through usbfs, claimer (pid 812); stop it or tell it to leave this device alone, "
                                "then plug the device in again"))
        << out.str();
}

}  // namespace
