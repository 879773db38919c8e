// What a port maps to, in words: pseudo-terminals, dangling links, files that are no device,
// serial ports with no UART, and USB adapters described from a made-up sysfs tree or a
// /dev/serial/by-id folder.
#include "ports/description.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tellvane::ports;

const std::string kDash = " \xE2\x80\x94 ";

// A scratch folder with a sysfs-like tree and a by-id folder, removed afterwards.
class DeviceTree {
public:
    DeviceTree()
    {
        fs::create_directories(root_ / "sys" / "dev" / "char");
        fs::create_directories(by_id_folder());
    }

    DeviceInfoRoots roots() const { return {(root_ / "sys").string(), (root_ / "dev").string()}; }
    fs::path by_id_folder() const { return root_ / "dev" / "serial" / "by-id"; }

    // A USB device with the given attributes (empty: absent) and a tty below it, reached from
    // sysfs/dev/char/<majmin> as the kernel links it.
    void usb_tty(const std::string& majmin, const std::string& maker, const std::string& model,
                 const std::string& serial)
    {
        fs::path usb = root_ / "sys" / "devices" / "pci0000:00" / "usb1" / "1-1";
        fs::path tty = usb / "1-1:1.0" / "ttyUSB0" / "tty" / "ttyUSB0";
        fs::create_directories(tty);
        write(usb / "idVendor", "0403");
        write(usb / "idProduct", "6001");
        write(usb / "manufacturer", maker);
        write(usb / "product", model);
        write(usb / "serial", serial);
        fs::create_directory_symlink("../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0",
                                     root_ / "sys" / "dev" / "char" / majmin);
    }

    // An on-board serial port as the serial core shows it: its port type, 0 when no UART answers.
    void serial_core_tty(const std::string& majmin, const std::string& type)
    {
        fs::path tty = root_ / "sys" / "devices" / "platform" / "serial8250" / "tty" / "ttyS3";
        fs::create_directories(tty);
        write(tty / "type", type);
        fs::create_directory_symlink("../../devices/platform/serial8250/tty/ttyS3",
                                     root_ / "sys" / "dev" / "char" / majmin);
    }

    void by_id(const std::string& name, const std::string& target)
    {
        fs::create_symlink(target, by_id_folder() / name);
    }

    fs::path file(const std::string& name)
    {
        write(root_ / name, "not a device");
        return root_ / name;
    }

private:
    static void write(const fs::path& file, const std::string& value)
    {
        if (value.empty())
            return;
        std::ofstream(file) << value << "\n";
    }

    test_support::ScratchDir scratch_{"devices"};
    fs::path root_ = scratch_.path();
};

TEST(PortDescription, NamesThePseudoTerminalBehindALink)
{
    test_support::PortDir ports;
    test_support::PtyPair line;
    ports.link(3, line.slave_path());
    EXPECT_EQ(port_description(3), line.slave_path() + " (pseudo-terminal)");
}

TEST(PortDescription, SaysWhatIsMissingOrWrong)
{
    test_support::PortDir ports;
    DeviceTree tree;
    const std::string regular = tree.file("plain-file").string();
    ports.link(1, "/dev/ttyUSB97");
    // A stable by-id name whose adapter is unplugged: the name says what to plug in.
    const std::string by_id = ports.path() + "/usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0";
    ports.link(2, by_id);
    ports.link(4, regular);
    ports.link(5, "relative-target");

    const struct {
        int number;
        std::string expected;
    } cases[] = {
        {1, "/dev/ttyUSB97" + kDash + "not present"},
        {2, by_id + kDash + "not present"},
        {4, regular + kDash + "not a serial device"},
        {5, ports.path() + "/relative-target" + kDash + "not present"},
        // No link: the serial device the port falls back to.
        {250, "/dev/ttyS249" + kDash + "not present"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port_description(c.number), c.expected) << "Com" << c.number;
}

// /dev/null stands in for the adapter's tty: a character device that is no pseudo-terminal.
TEST(PortDescription, DescribesAUsbAdapterFromSysfsElseByItsStableName)
{
    struct Case {
        const char* name;
        bool sysfs;
        std::string maker, model, serial;
        bool by_id;
        std::string expected;
    } const cases[] = {
        {"maker, model and serial", true, "FTDI", "FT232R USB UART", "A10K3X", false,
         "/dev/null (FTDI FT232R USB UART, serial A10K3X)"},
        {"model that repeats the maker", true, "Prolific", "Prolific USB-Serial Controller", "", false,
         "/dev/null (Prolific USB-Serial Controller)"},
        {"ids only", true, "", "", "", false, "/dev/null (USB 0403:6001)"},
        {"sysfs before the by-id name", true, "FTDI", "FT232R USB UART", "", true, "/dev/null (FTDI FT232R USB UART)"},
        {"by-id name only", false, "", "", "", true, "/dev/null (usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0)"},
        {"nothing known", false, "", "", "", false, "/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTree tree;
        if (c.sysfs)
            tree.usb_tty("1:3", c.maker, c.model, c.serial);
        tree.by_id("usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0", "/dev/null");
        if (!c.by_id)
            fs::remove(tree.by_id_folder() / "usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0");
        EXPECT_EQ(describe_port_device("/dev/null", tree.roots()), c.expected);
    }
}

// Most PCs have ttyS2 and ttyS3 with no UART behind them: the node opens, but nothing answers.
TEST(PortDescription, SaysWhenNoUartAnswersAtASerialPort)
{
    const struct {
        const char* type;
        std::string expected;
    } cases[] = {
        {"0", "/dev/null" + kDash + "no UART answers at that port"}, {"4", "/dev/null"},  // a 16550A
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        DeviceTree tree;
        tree.serial_core_tty("1:3", c.type);
        EXPECT_EQ(describe_port_device("/dev/null", tree.roots()), c.expected);
    }
}

TEST(PortDescription, PlugInShowsOnTheNextCall)
{
    test_support::PortDir ports;
    DeviceTree tree;
    const std::string adapter = ports.path() + "/adapter";
    ports.link(1, adapter);
    EXPECT_EQ(describe_port_device(ports.path() + "/com1", tree.roots()), adapter + kDash + "not present");
    fs::create_symlink("/dev/null", adapter);
    tree.usb_tty("1:3", "FTDI", "FT232R USB UART", "A10K3X");
    EXPECT_EQ(describe_port_device(ports.path() + "/com1", tree.roots()),
              "/dev/null (FTDI FT232R USB UART, serial A10K3X)");
}

}  // namespace
