// What --list-ports says of the numbers devices got by themselves, written for a port directory
// and a numbering made up here: the machine running the tests has no USB serial device.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "port_listing.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/usb_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tellvane;

// The line of the text that starts with `start`; empty when none does.
std::string line_starting(const std::string& text, const std::string& start)
{
    const std::size_t at = ("\n" + text).find("\n" + start);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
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
    const std::string text = out.str();

    const std::string com2 = line_starting(text, "Com2  ");
    EXPECT_TRUE(com2.starts_with("Com2  " + ports.path() + "/com2 -> auto/" + name + " -> " + board.slave_path() +
                                 ": serial device (pseudo-terminal), may be opened, "))
        << com2;
    EXPECT_TRUE(com2.ends_with("; assigned automatically")) << com2;
    EXPECT_EQ(line_starting(text, "Com3  "),
              "Com3  " + ports.path() +
                  "/com3 -> auto/usb-1a86_7523-port1-1.2-if00: not plugged in; the number is kept for "
                  "usb-1a86_7523-port1-1.2-if00 (assigned automatically)");
    EXPECT_EQ(line_starting(text, "Com numbers"), "Com numbers given for this run only: why.") << text;
    // Which entry it may take depends on what this machine's /dev/ttyS0 is.
    EXPECT_NE(line_starting(text, "  /dev/ttyUSB7: map it as Com"), "") << text;
    EXPECT_EQ(line_starting(text, "    (it got"), "    (it got no number by itself: Com1 to Com6 are all taken)")
        << text;
    EXPECT_NE(line_starting(text, "USB serial devices without a serial port node:"), "") << text;
    EXPECT_EQ(line_starting(text, "  USB Serial"),
              "  USB Serial (1a86:7523) at USB 1-2:1.0 has no serial port node: a program claims it through usbfs, "
              "claimer (pid 812); stop it or tell it to leave this device alone, then plug the device in again")
        << text;
}

}  // namespace
