// The scan for serial devices on a made-up /dev and /sys: stable names first and no device
// twice, on-board UARTs only when they answer as hardware, each group in natural order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ports/device_scan.h"
#include "test_support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class DeviceScanTest : public testing::Test {
protected:
    void SetUp() override
    {
        roots_.dev = root_ / "dev";
        roots_.sys = root_ / "sys";
        fs::create_directories(roots_.dev + "/serial/by-id");
    }

    std::string device(const std::string& name)
    {
        std::ofstream(roots_.dev + "/" + name) << "";
        return roots_.dev + "/" + name;
    }
    void uart_type(const std::string& name, const std::string& type)
    {
        fs::create_directories(roots_.sys + "/class/tty/" + name);
        std::ofstream(roots_.sys + "/class/tty/" + name + "/type") << type << "\n";
    }

    test_support::ScratchDir scratch_{"scan"};
    fs::path root_ = scratch_.path();
    tellvane::ports::ScanRoots roots_;
};

TEST_F(DeviceScanTest, FindsAdaptersByStableNameAndUartsThatAnswer)
{
    const std::string adapter = device("ttyUSB1");
    const std::string loose_adapter = device("ttyUSB0");
    const std::string modem = device("ttyACM0");
    device("ttyUSB");  // no number: not a device node name the kernel gives
    // udev's links are relative.
    const std::string stable = roots_.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0";
    fs::create_symlink("../../ttyUSB1", stable);
    fs::create_symlink("../../ttyUSB9", roots_.dev + "/serial/by-id/usb-unplugged-if00");

    const std::string first_uart = device("ttyS0");
    device("ttyS1");
    const std::string third_uart = device("ttyS2");
    device("ttyS3");  // no sysfs entry, and it does not answer the driver's question either
    const std::string odd_uart = device("ttyS10");
    uart_type("ttyS0", "4");
    uart_type("ttyS1", "0");
    uart_type("ttyS2", "1");
    uart_type("ttyS10", "77");

    const std::vector<tellvane::ports::FoundDevice> found = tellvane::ports::scan_serial_devices(roots_);
    const struct {
        std::string device, stable_name, detail;
    } expected[] = {
        {adapter, stable, ""},           {loose_adapter, "", ""},       {modem, "", ""},
        {first_uart, "", "UART 16550A"}, {third_uart, "", "UART 8250"}, {odd_uart, "", "UART type 77"},
    };
    ASSERT_EQ(found.size(), std::size(expected));
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].device, expected[i].device) << i;
        EXPECT_EQ(found[i].stable_name, expected[i].stable_name) << i;
        EXPECT_EQ(found[i].detail, expected[i].detail) << i;
    }
    EXPECT_EQ(found[0].preferred(), stable) << "the stable name is the one to map";
    EXPECT_EQ(found[1].preferred(), loose_adapter);
}

TEST_F(DeviceScanTest, AMachineWithoutSerialDevicesHasNone)
{
    fs::remove_all(roots_.dev + "/serial");
    device("ttyS0");
    uart_type("ttyS0", "0");
    EXPECT_TRUE(tellvane::ports::scan_serial_devices(roots_).empty());
}

}  // namespace
