// Start, Stop and the receiver's end driven from the dialog's buttons, with a pseudo-terminal
// playing the far end of the line.
#include <QMessageBox>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "afx/testing.h"
#include "dialog_harness.h"
#include "test_support/line_flood.h"

namespace dialog_test {
namespace {

speed_t LineSpeed(const test_support::PtyPair& line)
{
    termios settings{};
    // A pseudo-terminal master reports the settings of its slave, which the program opened.
    if (tcgetattr(line.master_fd(), &settings) != 0)
        return static_cast<speed_t>(-1);
    return cfgetospeed(&settings);
}

QString Plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

using ReceptionTest = DialogTest;

TEST_F(ReceptionTest, WholeReceptionShowsEachByteInOrderAndStopKeepsTheLastText)
{
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    ExpectBusyButtons();
    ASSERT_NE(Dlg().m_hPort, nullptr);
    EXPECT_FALSE(Dlg().m_pReceiver->m_bAutoDelete) << "the dialog, not the thread, must own the thread object";
    EXPECT_EQ(LineSpeed(Line()), B9600);

    // Bytes a cooked line would eat or change (end of line, interrupt, flow control) arrive as sent.
    const struct {
        std::uint8_t byte;
        const char* text;
    } bytes[] = {{0x41, "InChar = 41"}, {0x0a, "InChar = a"},  {0x00, "InChar = 0"},
                 {0x03, "InChar = 3"},  {0x0d, "InChar = d"},  {0x11, "InChar = 11"},
                 {0x13, "InChar = 13"}, {0xff, "InChar = ff"}, {0x7f, "InChar = 7f"}};
    for (const auto& sent : bytes) {
        Line().send(std::vector<std::uint8_t>{sent.byte});
        EXPECT_TRUE(WaitForStatus(sent.text))
            << "after byte " << int(sent.byte) << " the status line reads \"" << Status() << "\"";
    }
    ExpectBusyButtons();

    ASSERT_NO_FATAL_FAILURE(StopReceiving());
    ExpectIdleButtons();
    EXPECT_EQ(Status(), "InChar = 7f") << "the end handler must leave the receiver's last text";
    EXPECT_EQ(Dlg().m_hPort, nullptr);
    EXPECT_TRUE(PortIsFree("COM1"));
    EXPECT_EQ(EndCode(), -1);
}

TEST_F(ReceptionTest, BurstIsDrainedToItsLastByte)
{
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 3; ++i)
        for (int value = 0; value < 256; ++value)
            burst.push_back(static_cast<std::uint8_t>(value));
    burst.push_back(0x5a);
    Line().send(burst);
    EXPECT_TRUE(WaitForStatus("InChar = 5a")) << "status line: \"" << Status() << "\"";
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
    EXPECT_EQ(Status(), "InChar = 5a");
}

TEST_F(ReceptionTest, StartAfterStopOpensThePortAgainWithANewReceiver)
{
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(StartReceiving());
        ExpectBusyButtons();
        EXPECT_FALSE(PortIsFree("COM1")) << "the port must be held while receiving";
        const auto byte = static_cast<std::uint8_t>(0x30 + round);
        Line().send(std::vector<std::uint8_t>{byte});
        EXPECT_TRUE(WaitForStatus("InChar = " + std::to_string(30 + round)));
        ASSERT_NO_FATAL_FAILURE(StopReceiving());
        ExpectIdleButtons();
        EXPECT_TRUE(PortIsFree("COM1"));
    }
}

TEST_F(ReceptionTest, StopPressedTwiceChangesNothingBeyondTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    // The second press lands before the end message has been handled.
    Click(Dlg().m_btnStop);
    ExpectBusyButtons();
    Click(Dlg().m_btnStop);
    ASSERT_TRUE(gui_support::wait_until([this] { return Dlg().m_pReceiver == NULL; }));
    ExpectIdleButtons();
    EXPECT_EQ(Status(), "Start worker Thread");
    EXPECT_TRUE(PortIsFree("COM1"));
}

// The far end going away (an adapter pulled out) is told in the status line and must not wedge
// the receiver: Stop still ends the reception and frees the port, and once a device is back
// Start opens it again.
TEST_F(ReceptionTest, AHangUpIsShownAndAfterStopStartOpensTheReturnedDevice)
{
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    Line().send(std::vector<std::uint8_t>{0x55});
    ASSERT_TRUE(WaitForStatus("InChar = 55"));
    Line().hang_up();
    EXPECT_TRUE(WaitForStatus("Com Port Disconnected")) << "status line: \"" << Status() << "\"";
    ExpectBusyButtons();
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
    ExpectIdleButtons();
    EXPECT_EQ(Dlg().m_hPort, nullptr);
    EXPECT_EQ(Status(), "Com Port Disconnected");

    test_support::PtyPair back;
    Ports().link(1, back.slave_path());
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    back.send(std::vector<std::uint8_t>{0x66});
    EXPECT_TRUE(WaitForStatus("InChar = 66")) << "status line: \"" << Status() << "\"";
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
    EXPECT_TRUE(PortIsFree("COM1"));
}

// A sender that never pauses, faster than the status line: Stop still returns the dialog to
// idle at once and the port is free for the next program.
TEST_F(ReceptionTest, StopEndsTheReceptionOfALineThatNeverPauses)
{
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    test_support::LineFlood flood(Line().master_fd());
    ASSERT_TRUE(gui_support::wait_until([&] { return FloodIsShown(flood); })) << "the flood was not shown";
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
    ExpectIdleButtons();
    EXPECT_EQ(Dlg().m_hPort, nullptr);
    EXPECT_TRUE(PortIsFree("COM1")) << "the port is not free for the next program";
    EXPECT_EQ(Status().rfind("InChar = ", 0), 0u) << Status();
}

TEST_F(ReceptionTest, ListsChangedWhileReceivingApplyOnlyAtTheNextStart)
{
    test_support::PtyPair fourth;
    Ports().link(4, fourth.slave_path());

    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    ASSERT_NO_FATAL_FAILURE(Pick(Dlg().m_cboPort, 3));
    ASSERT_NO_FATAL_FAILURE(Pick(Dlg().m_cboBaud, 4));
    EXPECT_EQ(Dlg().m_nPortIndex, 0);
    EXPECT_EQ(Dlg().m_nBaudIndex, 0);
    EXPECT_EQ(LineSpeed(Line()), B9600) << "the open port was reconfigured";
    EXPECT_TRUE(PortIsFree("COM4")) << "Com4 was opened while Com1 is receiving";
    Line().send(std::vector<std::uint8_t>{0x21});
    EXPECT_TRUE(WaitForStatus("InChar = 21")) << "Com1 stopped delivering after the lists changed";
    ASSERT_NO_FATAL_FAILURE(StopReceiving());

    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    EXPECT_EQ(Dlg().m_nPortIndex, 3);
    EXPECT_EQ(Dlg().m_nBaudIndex, 4);
    EXPECT_EQ(LineSpeed(fourth), B115200);
    EXPECT_TRUE(PortIsFree("COM1"));
    fourth.send(std::vector<std::uint8_t>{0x44});
    EXPECT_TRUE(WaitForStatus("InChar = 44")) << "status line: \"" << Status() << "\"";
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
}

// Each rate of the list is the rate the device gets.
class BaudRateTest : public DialogTest, public ::testing::WithParamInterface<std::pair<int, speed_t>> {};

TEST_P(BaudRateTest, SelectedEntryConfiguresTheLine)
{
    ASSERT_NO_FATAL_FAILURE(Pick(Dlg().m_cboBaud, GetParam().first));
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    EXPECT_EQ(LineSpeed(Line()), GetParam().second);
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
}

INSTANTIATE_TEST_SUITE_P(Lists, BaudRateTest,
                         ::testing::Values(std::pair{0, B9600}, std::pair{1, B19200}, std::pair{2, B38400},
                                           std::pair{3, B57600}, std::pair{4, B115200}),
                         [](const auto& item) { return "Entry" + std::to_string(item.param.first); });

// Start on the fourth entry when Com4 cannot be had: the box keeps its text and caption and
// tells why under them, with the same line on stderr.
struct UnusablePort {
    const char* name;
    // Makes Com4 unusable; what it returns is released after the test.
    std::function<int(test_support::PortDir&, test_support::PtyPair&)> arrange;
    // The line under the box's text, for this port directory and this spare line.
    std::function<std::string(test_support::PortDir&, test_support::PtyPair&)> cause;
};

void PrintTo(const UnusablePort& port, std::ostream* out)
{
    *out << port.name;
}

class FailedStartTest : public DialogTest, public ::testing::WithParamInterface<UnusablePort> {
protected:
    void TearDown() override
    {
        if (m_held >= 0)
            ::close(m_held);
        DialogTest::TearDown();
    }
    int m_held = -1;
};

TEST_P(FailedStartTest, ReportsThePortNumberWithTheCauseAndStaysIdle)
{
    test_support::PtyPair fourth;
    m_held = GetParam().arrange(Ports(), fourth);
    ASSERT_NO_FATAL_FAILURE(Pick(Dlg().m_cboPort, 3));

    std::string statusWhileOpen;
    gui_support::MessageBoxCatcher catcher([&] { statusWhileOpen = Status(); });
    ::testing::internal::CaptureStderr();
    Click(Dlg().m_btnStart);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(catcher.wait()) << "no message box";

    const std::string cause = GetParam().cause(Ports(), fourth);
    const gui_support::MessageBoxInfo& box = catcher.info();
    EXPECT_EQ(box.title.toStdString(), "ERROR");
    EXPECT_EQ(box.text.toStdString(), "Could not open Com Port 4");
    EXPECT_EQ(box.informative_text.toStdString(), cause);
    // The line comes first, before the box opens (Qt may print after it).
    EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), cause + "\n") << "stderr: " << printed;
    ASSERT_EQ(box.buttons.size(), 1);
    EXPECT_EQ(Plain(box.buttons.front()).toStdString(), "OK");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_TRUE(box.modal);
    EXPECT_EQ(box.owner, afx::testing::widget_of(Dlg()));
    EXPECT_EQ(statusWhileOpen, "Error Opening Com Port");

    EXPECT_EQ(Status(), "Error Opening Com Port");
    ExpectIdleButtons();
    EXPECT_EQ(Dlg().m_pReceiver, nullptr);
    EXPECT_EQ(Dlg().m_nPortIndex, 3);
    EXPECT_EQ(Dlg().m_cboPort.GetCurSel(), 3);
    EXPECT_EQ(Dlg().m_cboBaud.GetCurSel(), 0);
    EXPECT_EQ(EndCode(), -1);

    // Nothing is left half open: Com1 still starts.
    ASSERT_NO_FATAL_FAILURE(Pick(Dlg().m_cboPort, 0));
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    ASSERT_NO_FATAL_FAILURE(StopReceiving());
}

int LinkToNothing(test_support::PortDir& ports, test_support::PtyPair&)
{
    ports.link(4, ports.path() + "/no-such-device");
    return -1;
}

int HoldByAnotherOpener(test_support::PortDir& ports, test_support::PtyPair& fourth)
{
    ports.link(4, fourth.slave_path());
    int fd = ::open(fourth.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
}

int LinkToARegularFile(test_support::PortDir& ports, test_support::PtyPair&)
{
    const std::string path = ports.path() + "/plain-file";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ports.link(4, path);
    return fd;
}

int LinkToADirectory(test_support::PortDir& ports, test_support::PtyPair&)
{
    ports.link(4, ports.path());
    return -1;
}

int LinkToTheNullDevice(test_support::PortDir& ports, test_support::PtyPair&)
{
    ports.link(4, "/dev/null");
    return -1;
}

INSTANTIATE_TEST_SUITE_P(
    Ports, FailedStartTest,
    ::testing::Values(
        UnusablePort{"DoesNotExist", LinkToNothing,
                     [](auto& ports, auto&) { return ports.path() + "/no-such-device: no such file or directory"; }},
        UnusablePort{"HeldByAnotherProgram", HoldByAnotherOpener,
                     [](auto&, auto& fourth) { return fourth.slave_path() + ": in use by another program"; }},
        UnusablePort{"NotASerialDevice", LinkToARegularFile,
                     [](auto& ports, auto&) { return ports.path() + "/plain-file: not a serial device"; }},
        UnusablePort{"ADirectory", LinkToADirectory,
                     [](auto& ports, auto&) { return ports.path() + ": not a serial device"; }},
        UnusablePort{"TheNullDevice", LinkToTheNullDevice,
                     [](auto&, auto&) { return std::string("/dev/null: not a serial device"); }}),
    [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace dialog_test
