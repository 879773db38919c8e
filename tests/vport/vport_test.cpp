// vport end to end with the serial layer: it links a port, feeds it, keeps the line up until
// the bytes were read, hangs up, and removes its link.
#include "test_support/comm_calls.h"
#include "test_support/child_process.h"
#include "test_support/port_dir.h"
#include "test_support/watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace comm_test;

// A vport process with its standard output on a pipe; SIGTERM ends it when the test is done.
class VportProcess : public test_support::ChildProcess {
public:
    explicit VportProcess(std::vector<std::string> args) : ChildProcess(with_program(std::move(args))) {}

    // The next line of output; empty when none came in time (the watchdog bounds the test).
    std::string line() { return read_line(std::chrono::seconds(10)); }

private:
    static std::vector<std::string> with_program(std::vector<std::string> args)
    {
        args.insert(args.begin(), VPORT_PATH);
        return args;
    }
};

TEST(Vport, FeedsBytesKeepsTheLineUntilReadThenHangsUpAndUnlinks)
{
    test_support::Watchdog watchdog("vport feeding and hanging up", std::chrono::seconds(20));
    test_support::PortDir dir;
    VportProcess vport({"--dir", dir.path(), "--port", "9", "--hex", "41 0a 00 ff", "--hang-up"});
    std::string banner = vport.line();
    ASSERT_NE(banner.find("COM9"), std::string::npos) << banner;
    std::string link = dir.path() + "/com9";
    ASSERT_TRUE(std::filesystem::is_symlink(link));

    HANDLE port = open_port("COM9");
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    Record record;
    DWORD mask = 0, bytes = 0;
    if (!WaitCommEvent(port, &mask, &record.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(GetOverlappedResult(port, &record.ov, &bytes, TRUE));
    }
    ASSERT_EQ(mask, EV_RXCHAR);
    ASSERT_EQ(queued(port), 4u);
    unsigned char buffer[4];
    Record read_record;
    ASSERT_TRUE(ReadFile(port, buffer, 4, &bytes, &read_record.ov));
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 4), (std::vector<unsigned char>{0x41, 0x0A, 0x00, 0xFF}));

    // Everything read: vport hangs up, which ends the next wait with an error.
    Outcome armed = wait_event(port, mask, record);
    if (armed.error == ERROR_IO_PENDING)
        armed = overlapped_result(port, record, bytes, TRUE);
    EXPECT_FALSE(armed.result);
    EXPECT_NE(armed.error, ERROR_IO_INCOMPLETE);
    EXPECT_EQ(vport.wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    CloseHandle(port);
}

TEST(Vport, PrintsWhatTheProgramWritesAndEndsOnSigterm)
{
    test_support::Watchdog watchdog("vport printing written bytes", std::chrono::seconds(20));
    test_support::PortDir dir;
    auto vport =
        std::make_unique<VportProcess>(std::vector<std::string>{"--dir", dir.path(), "--port", "8", "--print-written"});
    ASSERT_NE(vport->line().find("COM8"), std::string::npos);
    HANDLE port = open_port("COM8");
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    Record record;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(port, "hi", 2, &done, &record.ov));
    EXPECT_EQ(vport->line(), "written: 68 69");
    CloseHandle(port);
    vport.reset();  // SIGTERM
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/com8"));
}

}  // namespace

namespace {

// A number a USB device got by itself is its own while it is unplugged too: vport takes the
// number it is asked for, and refuses that one.
TEST(Vport, RefusesANumberKeptForAUsbDevice)
{
    test_support::PortDir dir;
    const std::string kept = "auto/usb-2341_0043_85036313530351F0B1C2-if00";
    dir.link(2, kept);
    const test_support::ProcessResult result =
        test_support::run_process({VPORT_PATH, "--dir", dir.path(), "--port", "2", "--hex", "41"});
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("Com2 is kept for the USB device usb-2341_0043_85036313530351F0B1C2-if00 (assigned "
                              "automatically); choose another --port"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::filesystem::read_symlink(dir.path() + "/com2"), kept);
}

}  // namespace
