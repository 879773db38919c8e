// Com numbers that USB devices get by themselves, on a made-up /dev and sysfs: who gets which
// number, that it stays with the device through unplugging, other orders and other nodes, and
// that a person's own entries are never changed.
#include "ports/automatic_numbers.h"
#include "ports/description.h"
#include "ports/port_directory.h"
#include "ports/usb_serial.h"
#include "test_support/child_process.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/scratch_dir.h"
#include "test_support/usb_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tellvane::ports;

// An em dash in UTF-8 with a space on each side. Written as bytes, it does not depend on the
// encoding in which the compiler reads this source.
const std::string kDash = " \xE2\x80\x94 ";

using test_support::Usb;

// The made-up machine, with the library's view of it.
class Machine : public test_support::UsbTree {
public:
    // Both directories come from the same made-up tree, so devices are looked for there and not
    // among those of the machine running the tests.
    ScanRoots roots() const { return {dev(), sys()}; }
    // One numbering pass over what is plugged in now. A test calls it again after each change;
    // what a pass gave is kept as links in ports(), and the next pass starts from them.
    Numbering number() const { return number_new_devices(ports(), roots()); }
};

// Sets the serial number alone; the other fields keep the defaults of Usb, which show up below as
// 2341_0043 and if00 in names and as "Arduino Uno" in descriptions.
const Usb kUno{.serial = "85036313530351F0B1C2"};
const Usb kFtdi{.vendor = "0403",
                .product = "6001",
                .serial = "A10K3X",
                .port = "1-2",
                .maker = "FTDI",
                .model = "FT232R USB UART"};

TEST(AutomaticNumbers, ANewDeviceGetsTheLowestNumberNeitherAnEntryNorAUartHolds)
{
    Machine machine;
    machine.serial_port(0, 4);  // a 16550A: Com1 is the motherboard's
    machine.serial_port(1, 4);
    machine.serial_port(2, 0);  // a node with no UART behind it leaves Com3 free
    machine.plug("ttyACM0", kUno);

    // Com1 and Com2 are held by UARTs although they have no entry, so the first free number is 3.
    // The device is reached in two steps: com3 is a link to a name in auto/, and that name is a
    // link to the node. The name says which device it is, and the node may change beneath it.
    const Numbering numbering = machine.number();
    EXPECT_TRUE(numbering.unnumbered.empty());
    EXPECT_EQ(numbering.not_kept, "");
    const std::string name = "usb-2341_0043_85036313530351F0B1C2-if00";
    EXPECT_EQ(machine.link_of(3), "auto/" + name) << "a relative link, shown by ls -l";
    EXPECT_EQ(fs::read_symlink(machine.ports() + "/auto/" + name), machine.node("ttyACM0"));
    EXPECT_EQ(machine.reaches(3), machine.node("ttyACM0"));
    EXPECT_EQ(automatic_name(machine.ports(), 3), name);
    // The answer is the entry, not the node behind it, so whoever opens the port goes through both
    // links.
    EXPECT_EQ(resolve_port(machine.ports(), 3, machine.roots()).path, machine.entry(3));
    // symlink_status looks at the entry itself. Without it, exists would follow a link, and one
    // that points nowhere would pass for no entry at all. The checks on entries below use it for
    // the same reason.
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(1))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(4))));

    machine.number();
    EXPECT_EQ(machine.link_of(3), "auto/" + name) << "seen again, it keeps its one number";
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(4))));
}

TEST(AutomaticNumbers, AnUnpluggedDeviceHoldsItsNumberAndGetsItBackUnderAnotherNode)
{
    Machine machine;
    machine.plug("ttyACM0", kUno);
    machine.number();
    ASSERT_EQ(machine.reaches(1), machine.node("ttyACM0"));

    machine.unplug("ttyACM0");
    machine.number();
    // Empty stands for an entry that leads to no device.
    EXPECT_EQ(machine.reaches(1), "") << "its entry points nowhere now";
    EXPECT_TRUE(fs::is_symlink(machine.entry(1))) << "and still holds the number";

    // Another board takes the node the first one had, and the next free number.
    machine.plug("ttyACM0", Usb{.serial = "OTHER", .port = "1-3"});
    machine.number();
    // Com2 and not Com1: a number whose device is away is still taken.
    EXPECT_EQ(machine.reaches(2), machine.node("ttyACM0"));
    // The name behind Com1 led to ttyACM0, where the other board is now. Had the name been left as
    // it was, Com1 would reach the wrong device.
    EXPECT_EQ(machine.reaches(1), "");

    // The first comes back while its old node is held, as ttyACM1.
    machine.plug("ttyACM1", kUno);
    machine.number();
    // The serial number matches the name kept in auto/, so that name now leads to ttyACM1 and com1
    // needs no change.
    EXPECT_EQ(machine.reaches(1), machine.node("ttyACM1"));
    EXPECT_EQ(machine.reaches(2), machine.node("ttyACM0"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(3))));
}

// Between one numbering and the next, a port may be opened after its device went and another
// took its node: opening it must not reach the other device.
TEST(AutomaticNumbers, OpeningAPortWhoseNodeAnotherDeviceTookReachesNothing)
{
    Machine machine;
    machine.plug("ttyACM0", kUno);
    machine.number();
    machine.unplug("ttyACM0");
    // There is deliberately no numbering after this swap: the name in auto/ still leads to
    // ttyACM0, which now belongs to the other board.
    machine.plug("ttyACM0", Usb{.serial = "OTHER", .port = "1-3"});

    // Resolving the port has to notice the swap by itself. It still answers with the entry, but
    // afterwards the entry leads nowhere, so opening it fails instead of reaching the other board.
    // The check on reaches therefore has to come after this call.
    const PortPath port = resolve_port(machine.ports(), 1, machine.roots());
    EXPECT_EQ(port.path, machine.entry(1));
    EXPECT_EQ(machine.reaches(1), "");
}

// Two devices plugged back in the other order keep their numbers: known by their serial numbers
// (also in other USB ports), or, as many adapters have none, by the USB port they are plugged into.
TEST(AutomaticNumbers, TwoDevicesKeepTheirNumbersWhenTheyComeBackInTheOtherOrder)
{
    const Usb other_ftdi{.vendor = "0403", .product = "6001", .serial = "B77Q2Z", .port = "1-4"};
    // The moved copies differ in the USB port alone. The other adapter comes back in 1-2, where
    // the first one was, so going by the USB port would mix the two up.
    Usb ftdi_moved = kFtdi, other_ftdi_moved = other_ftdi;
    ftdi_moved.port = "1-3";
    other_ftdi_moved.port = "1-2";
    // No serial number is set, so the name is built from the USB port: port1-1.2 for this one and
    // port1-1.3 for its twin, which is alike in all else.
    const Usb left{.vendor = "1a86", .product = "7523", .port = "1-1.2", .maker = "", .model = "USB Serial"};
    Usb right = left;
    right.port = "1-1.3";
    const struct {
        const char* name;
        Usb first, second, first_back, second_back;
        std::string first_link, second_link;
    } cases[] = {
        {"by serial number", kFtdi, other_ftdi, ftdi_moved, other_ftdi_moved, "auto/usb-0403_6001_A10K3X-if00",
         "auto/usb-0403_6001_B77Q2Z-if00"},
        {"by USB port", left, right, left, right, "auto/usb-1a86_7523-port1-1.2-if00",
         "auto/usb-1a86_7523-port1-1.3-if00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.plug("ttyUSB0", c.first);
        machine.plug("ttyUSB1", c.second);
        machine.number();
        EXPECT_EQ(machine.link_of(1), c.first_link);
        EXPECT_EQ(machine.link_of(2), c.second_link);

        machine.unplug("ttyUSB0");
        machine.unplug("ttyUSB1");
        // A pass with both devices away: their entries must outlast it, or the numbers would be
        // given out anew below.
        machine.number();
        // The nodes are swapped on return: what was ttyUSB1 is now ttyUSB0. Numbers that followed
        // the node would change places.
        machine.plug("ttyUSB0", c.second_back);
        machine.plug("ttyUSB1", c.first_back);
        machine.number();
        EXPECT_EQ(machine.reaches(1), machine.node("ttyUSB1")) << "the first keeps Com1 under another node";
        EXPECT_EQ(machine.reaches(2), machine.node("ttyUSB0"));
    }
}

TEST(AutomaticNumbers, EachInterfaceOfATwoPortAdapterGetsItsOwnNumber)
{
    Machine machine;
    // Both halves share vendor, product and serial number. The interface is the one difference, so
    // without it in the name they would share one name and one number.
    Usb first{.vendor = "0403", .product = "6010", .serial = "FT2X", .interface = "0"};
    Usb second = first;
    second.interface = "1";
    machine.plug("ttyUSB0", first);
    machine.plug("ttyUSB1", second);
    machine.number();
    EXPECT_EQ(machine.link_of(1), "auto/usb-0403_6010_FT2X-if00");
    EXPECT_EQ(machine.link_of(2), "auto/usb-0403_6010_FT2X-if01");
}

TEST(AutomaticNumbers, WithAllSixTakenADeviceGetsNone)
{
    Machine machine;
    fs::create_directories(machine.ports());
    // The targets, /dev/ttyUSB91 to /dev/ttyUSB95, are meant to be missing: a link that leads
    // nowhere still takes its number.
    for (int number = 1; number <= 5; ++number)
        fs::create_symlink("/dev/ttyUSB9" + std::to_string(number), machine.entry(number));  // unplugged
    // UART indexes count from 0 and ports from 1, so index 5 is Com6. That leaves no number free
    // without any com6 entry.
    machine.serial_port(5, 4);  // Com6 is the motherboard's UART
    machine.plug("ttyACM0", kUno);

    const Numbering numbering = machine.number();
    ASSERT_EQ(numbering.unnumbered.size(), 1u);
    EXPECT_EQ(numbering.unnumbered[0], machine.node("ttyACM0"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(6))));
    // A device without a number leaves no name in auto/ either.
    EXPECT_FALSE(fs::exists(machine.ports() + "/auto/usb-2341_0043_85036313530351F0B1C2-if00"));
}

TEST(AutomaticNumbers, APersonsOwnEntriesAreOnlyRead)
{
    Machine machine;
    fs::create_directories(machine.ports() + "/auto");
    // By hand, Com1 is a link to something unplugged, Com2 a plain file and Com4 the adapter. The
    // board must therefore get Com3, and Com5 must stay free.
    fs::create_symlink("/dev/serial/by-id/usb-unplugged-if00", machine.entry(1));
    fs::create_symlink(machine.node("ttyUSB0"), machine.entry(4));  // the adapter, by hand
    std::ofstream(machine.entry(2)) << "a note\n";
    std::ofstream(machine.ports() + "/auto/README") << "mine\n";
    machine.plug("ttyUSB0", kFtdi);
    machine.plug("ttyACM0", kUno);

    machine.number();
    EXPECT_EQ(machine.link_of(1), "/dev/serial/by-id/usb-unplugged-if00");
    EXPECT_EQ(machine.link_of(4), machine.node("ttyUSB0"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(5)))) << "a device a person named gets no second number";
    EXPECT_EQ(machine.reaches(3), machine.node("ttyACM0"));
    // The entry links straight to the node and not to a name in auto/, which is what marks a
    // number as automatic.
    EXPECT_EQ(automatic_name(machine.ports(), 4), "") << "a person's link is not one of ours";
    std::ifstream note(machine.entry(2));
    std::string line;
    std::getline(note, line);
    EXPECT_EQ(line, "a note");
    EXPECT_TRUE(fs::exists(machine.ports() + "/auto/README"));

    // A person who removes an automatic entry frees its number; an unplugged device's name goes.
    machine.unplug("ttyACM0");
    // The device is unplugged first. Were it still there, the next pass would simply give it a
    // number again.
    fs::remove(machine.entry(3));
    machine.number();
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.ports() + "/auto/usb-2341_0043_85036313530351F0B1C2-if00")));
    // Clearing out unused names must not touch a file in auto/ that is not one of them.
    EXPECT_TRUE(fs::exists(machine.ports() + "/auto/README"));
}

TEST(AutomaticNumbers, MovingAnEntryGivesTheDeviceAnotherNumber)
{
    Machine machine;
    machine.plug("ttyACM0", kUno);
    machine.number();
    // The link's target is relative, auto/ and the name, and the entry stays in the same
    // directory, so it leads to the device as before.
    fs::rename(machine.entry(1), machine.entry(5));
    machine.number();
    EXPECT_EQ(machine.reaches(5), machine.node("ttyACM0"));
    // Com1 is free and the lowest, yet the device has a number already and gets no second one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(1))));
}

TEST(AutomaticNumbers, ANoautoEntryTurnsThemOff)
{
    Machine machine;
    fs::create_directories(machine.ports());
    std::ofstream(machine.ports() + "/noauto") << "";
    machine.plug("ttyACM0", kUno);
    const Numbering numbering = machine.number();
    // Shows that the pass reports being switched off, which differs from finding nothing to
    // number: the device is there and all six numbers are free.
    EXPECT_TRUE(numbering.off);
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(1))));
}

// With no port directory to keep it in, or one where the program cannot write, the device still
// has its number for this run, and the reason is given.
TEST(AutomaticNumbers, ADirectoryThatCannotKeepANumberGivesItForThisRun)
{
    Machine machine;
    fs::create_directories(machine.ports());
    // With a file of this name in place, the directory auto/ cannot be made, and this fails for
    // root as well, where taking away write permission might not.
    std::ofstream(machine.ports() + "/auto") << "a person's file where the names would go\n";
    machine.plug("ttyACM0", kUno);
    const struct {
        const char* name;
        std::string directory;
        std::string reason;
    } cases[] = {
        {"auto/ cannot be made", machine.ports(), "cannot write to " + machine.ports() + "/auto (not a directory)"},
        {"no port directory", "", "there is no port directory"},
    };
    // Both cases use the same device. The second must report a reason again, so numbers given for
    // this run have to be remembered for each directory apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Numbering numbering = number_new_devices(c.directory, machine.roots());
        EXPECT_NE(numbering.not_kept.find(c.reason), std::string::npos) << numbering.not_kept;
        EXPECT_EQ(number_of_this_run(c.directory, 1, machine.roots()), machine.node("ttyACM0"));
        // There is no entry to go through, so the answer here is the node itself.
        EXPECT_EQ(resolve_port(c.directory, 1, machine.roots()).path, machine.node("ttyACM0"));
        // The reason comes with a newly given number. A later pass that gives none has nothing to
        // report.
        EXPECT_EQ(number_new_devices(c.directory, machine.roots()).not_kept, "") << "nothing new to keep";
        EXPECT_EQ(number_of_this_run(c.directory, 2, machine.roots()), "") << "one number for one device";
    }
    EXPECT_TRUE(fs::is_regular_file(machine.ports() + "/auto"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.entry(1))));
}

TEST(AutomaticNumbers, ADirectoryThatCannotBeUsedGivesNoNumber)
{
    Machine machine;
    // Here the port directory itself is a file, not just auto/ within it. The directory was chosen
    // but cannot be used, so the device gets no number even for this run, unlike in the test
    // above.
    std::ofstream(machine.ports()) << "not a directory\n";
    machine.plug("ttyACM0", kUno);
    const Numbering numbering = machine.number();
    EXPECT_EQ(numbering.directory_error, ENOTDIR);
    EXPECT_EQ(number_of_this_run(machine.ports(), 1, machine.roots()), "");
}

// A serial number is the device's to say: whatever it holds stays one file name in auto/.
TEST(AutomaticNumbers, ASerialNumberNeverMakesAPath)
{
    // Characters that could harm a file name become a percent sign and two hex digits: a slash is
    // %2F, a tab %09 and a space %20. The percent sign itself becomes %25, so a serial number that
    // really holds "%2F" cannot look like one with a slash. Dots may stay, as without a slash they
    // lead nowhere. An empty name means that the exact form is not checked.
    const struct {
        std::string serial, name;
    } cases[] = {
        {"../../../etc/passwd", "usb-2341_0043_..%2F..%2F..%2Fetc%2Fpasswd-if00"},
        {"A\tB\x01 C%", "usb-2341_0043_A%09B%01%20C%25-if00"},
        {std::string(300, 'x'), ""},
    };
    for (const auto& c : cases) {
        Machine machine;
        Usb usb = kUno;
        usb.serial = c.serial;
        machine.plug("ttyACM0", usb);
        const std::vector<UsbSerialPort> ports = usb_serial_ports(machine.roots());
        ASSERT_EQ(ports.size(), 1u);
        if (!c.name.empty()) {
            EXPECT_EQ(ports[0].name, c.name);
        }
        EXPECT_EQ(ports[0].name.find('/'), std::string::npos);
        // Linux allows 255 bytes for one file name, so a serial number of 300 characters cannot go
        // into it whole.
        EXPECT_LT(ports[0].name.size(), 255u);
        machine.number();
        EXPECT_EQ(machine.reaches(1), machine.node("ttyACM0"));
        // Follows the name to its end, which shows that the file really was made under this name
        // in auto/.
        EXPECT_EQ(fs::canonical(machine.ports() + "/auto/" + ports[0].name).string(), machine.node("ttyACM0"));
    }
}

// A USB serial adapter that no driver serves has no tty: the list says why, and names the
// program that claimed it through usbfs.
TEST(AutomaticNumbers, AnAdapterNoDriverServesIsExplained)
{
    Machine machine;
    test_support::PtyPair usbfs;  // stands in for its /dev/bus/usb node
    struct stat info {};
    ASSERT_EQ(stat(usbfs.slave_path().c_str(), &info), 0);
    // The shell opens the terminal as descriptor 3, reports that it has done so and then waits for
    // input. Reading fails when its input is closed, and "|| true" turns that into exit status 0.
    test_support::ChildProcess claimer(
        {"/bin/sh", "-c", "exec 3<>\"$1\"; echo ready; read line || true", "sh", usbfs.slave_path()});
    // Waiting for this word makes sure that the descriptor is open before anything looks for its
    // holder.
    ASSERT_EQ(claimer.read_line(), "ready");

    const Usb ch340{.vendor = "1a86", .product = "7523", .port = "1-2", .maker = "", .model = "USB Serial"};
    // The interface is given the terminal's own device number in the major:minor form of sysfs.
    // That number ties it to the shell, which has the same device open.
    machine.serial_interface_without_tty(
        ch340, "usbfs", std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
    machine.serial_interface_without_tty(Usb{.vendor = "0403", .product = "6001", .port = "1-3"}, "");
    machine.serial_interface_without_tty(Usb{.vendor = "10c4", .product = "ea60", .port = "1-4"}, "cp210x");
    machine.serial_interface_without_tty(Usb{.vendor = "046d", .product = "c52b", .port = "1-5"},
                                         "");  // no serial chip

    const std::vector<UnservedSerialInterface> unserved = unserved_serial_interfaces(machine.roots());
    // Two of the four are left out: the one bound to cp210x, which has its serial driver, and the
    // last, which is no serial adapter.
    ASSERT_EQ(unserved.size(), 2u);
    EXPECT_EQ(unserved[0].usb_port, "1-2:1.0");
    // This is the driver that would serve the adapter, not usbfs, which is bound to it now.
    EXPECT_EQ(unserved[0].driver, "ch341");
    EXPECT_TRUE(unserved[0].claimed);
    ASSERT_EQ(unserved[0].claimers.size(), 1u);
    // The shell must still be running during the scan, so its input is closed at the very end.
    EXPECT_EQ(unserved[0].claimers[0].pid, claimer.pid());
    EXPECT_EQ(describe_unserved(unserved[0]),
              "USB Serial (1a86:7523) at USB 1-2:1.0 has no serial port node: a program claims it through usbfs, "
              "sh (pid " +
                  std::to_string(claimer.pid()) +
                  "); stop it or tell it to leave this device alone, then plug the device in again");
    EXPECT_EQ(unserved[1].usb_port, "1-3:1.0");
    EXPECT_FALSE(unserved[1].claimed);
    EXPECT_EQ(describe_unserved(unserved[1]),
              "Arduino Uno (0403:6001) at USB 1-3:1.0 has no serial port node: no driver is bound to it (load the "
              "ftdi_sio driver: sudo modprobe ftdi_sio, then plug it in again)");
    claimer.close_input();
    EXPECT_EQ(claimer.wait_exit(), 0);
}

// The port list's tooltips and screen-reader descriptions.
TEST(AutomaticNumbers, ThePortListSaysWhichNumbersCameByThemselves)
{
    // port_description is given no directory, so it has to find the one that this object sets up.
    test_support::PortDir ports;
    ports.allow_automatic_numbers();
    Machine machine;
    const ScanRoots roots = machine.roots();
    machine.plug("ttyACM0", kUno, "/dev/null");
    machine.serial_interface_without_tty(Usb{.vendor = "1a86", .product = "7523", .port = "1-7", .model = "CH340"}, "");
    // A plain file holds Com2, which gives the list one entry that works and one that does not.
    std::ofstream(ports.path() + "/com2") << "";

    // No numbering was asked for before this line, so describing a port must itself give new
    // devices their numbers. A port that reaches its device says nothing of the adapter without a
    // node; the entries that do not work carry that note.
    EXPECT_EQ(port_description(1, roots),
              "/dev/null (Arduino Uno, serial 85036313530351F0B1C2), assigned automatically");
    const std::string unserved = "; Arduino CH340 (1a86:7523) at USB 1-7:1.0 has no serial port node: no driver is "
                                 "bound to it (load the ch341 driver: sudo modprobe ch341, then plug it in again)";
    EXPECT_EQ(port_description(2, roots), ports.path() + "/com2" + kDash + "not a serial device" + unserved);

    machine.unplug("ttyACM0");
    // With the node gone there is no device to describe, so the text falls back to the name kept
    // in auto/.
    EXPECT_EQ(port_description(1, roots), "usb-2341_0043_85036313530351F0B1C2-if00" + kDash +
                                              "not plugged in; the number is kept for it (assigned automatically)" +
                                              unserved);
}

TEST(AutomaticNumbers, WithAllSixTakenEveryEntryOfThePortListTellsOfTheDeviceWithNone)
{
    test_support::PortDir ports;
    ports.allow_automatic_numbers();
    Machine machine;
    for (int number = 1; number <= kNumberedPorts; ++number)
        ports.link(number, "/dev/null");  // six devices a person linked, all there
    machine.plug("ttyACM0", kUno);
    // Unlike the note on an adapter without a node, this one is expected on working ports too. All
    // six work here, so there is no other entry where a person could learn of the device.
    const std::string note = "; " + machine.node("ttyACM0") +
                             " has no number: Com1 to Com6 are all taken (remove a link in " + ports.path() +
                             " to free one)";
    for (int number = 1; number <= kNumberedPorts; ++number)
        EXPECT_EQ(port_description(number, machine.roots()), "/dev/null" + note) << "Com" << number;
}

TEST(AutomaticNumbers, ThePortListSaysWhenANumberLastsForThisRunOnly)
{
    test_support::PortDir ports;
    ports.allow_automatic_numbers();
    // Blocks the directory for the names, so the number cannot be kept. The description is
    // otherwise the usual one and differs just in its last words.
    std::ofstream(ports.path() + "/auto") << "a person's file where the names would go\n";
    Machine machine;
    machine.plug("ttyACM0", kUno, "/dev/null");
    EXPECT_EQ(port_description(1, machine.roots()),
              "/dev/null (Arduino Uno, serial 85036313530351F0B1C2), assigned automatically for this run only");
}

}  // namespace
