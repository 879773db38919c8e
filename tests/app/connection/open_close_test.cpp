// Opening and closing the port: every exit of OpenPort, what the device is given back when an
// open fails, the range checks that keep the device and the rate table untouched, the settings
// a real terminal ends up with, and ClosePort outside the normal flow.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "connection_fixture.h"
#include "test_support/child_process.h"
#include "test_support/watchdog.h"

namespace connection_test {
namespace {

using namespace std::chrono_literals;
using tellvane::win32::testing::clear_create_event_failure;
using tellvane::win32::testing::fail_create_event;

// The tests compare the whole status text, so a change of wording in the dialog has to be made
// here too. This text answers refused arguments as well as failing device calls; the handle and
// the recorded calls tell the two apart.
constexpr const char* kOpenError = "Error Opening Com Port";
constexpr const char* kEventError = "Error setting Events";
constexpr const char* kAlreadyOpen = "Port Already Open....";
// Put on the status line beforehand, so that an open that writes nothing can be told from one that
// writes a text.
constexpr const char* kUntouched = "status before the open";

// Settings unlike anything OpenPort applies, so that each write-back can be told apart.
DCB DeviceDcb()
{
    // Starting from zeros gives the fields not named below the same bytes in each call, which the
    // byte comparison in Same relies on.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    // The fields an open must change start out different from what it applies: 1200 baud, 7 bits,
    // even parity and two stop bits here, against 38400, 8, none and one in the success test.
    dcb.BaudRate = 1200;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fErrorChar = 1;
    dcb.fNull = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 1;
    // The limits and the special characters must pass through an open unchanged. Their non-zero
    // values expose an open that fills a fresh DCB instead of editing the one it read.
    dcb.XonLim = 100;
    dcb.XoffLim = 200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    return dcb;
}

// Five distinct values, none of them among the 100, 2, 5, 0, 0 that an open applies, so neither a
// missing write-back nor two swapped fields can go unnoticed.
constexpr COMMTIMEOUTS kDeviceTimeouts{11, 12, 13, 14, 15};

bool Same(const DCB& a, const DCB& b)
{
    // Comparing the bytes covers each flag and reserved field, so a change to a field that no test
    // names still makes the two differ.
    return std::memcmp(&a, &b, sizeof(DCB)) == 0;
}
bool Same(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Describe(const std::vector<Operation>& operations)
{
    std::string text;
    // The separator depends on the text built so far, so the first name gets none and an empty
    // list gives an empty string.
    for (Operation operation : operations)
        text += std::string(text.empty() ? "" : ", ") + tellvane::win32::testing::operation_name(operation);
    return text;
}

// Gives the fake on COM3 known settings and time-outs before each test, so that whatever an open
// writes back can be compared with what the device had.
class OpenOnFake : public FakePortTest {
protected:
    void SetUp() override
    {
        FakePortTest::SetUp();
        device_.set_initial_state(DeviceDcb());
        device_.set_initial_timeouts(kDeviceTimeouts);
        SetStatus(kUntouched);
    }
    void TearDown() override
    {
        // The event failure is armed through a free function and not on device_, so one that a
        // test did not use up could otherwise reach the next test.
        clear_create_event_failure();
        FakePortTest::TearDown();
    }
};

// ---- the exits of a failing open ----------------------------------------------------------------

enum class After { OpenFailed, Released };

// One row of the failure table: what is made to fail, and the state that must be found afterwards.
struct FailingStep {
    const char* name;
    std::vector<Operation> failing;  // each fails once
    // The index follows the order read, write, wait, as the three event rows of the table show.
    int failingEvent;                // which CreateEventA fails (0 to 2), -1 none
    const char* text;
    // OpenFailed expects INVALID_HANDLE_VALUE in m_hPort and untouched events. Released expects
    // null in m_hPort and in all three events, with CloseHandle as the last device call.
    After state;
    // True from the SetCommTimeouts row onwards: even when that call itself fails, the device's
    // own time-outs must be set again.
    bool timeoutsGivenBack;
    // True from the SetCommState row onwards. A failing SetCommTimeouts therefore gives back the
    // time-outs but must not set any DCB.
    bool settingsGivenBack;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const FailingStep& c, std::ostream* os)
{
    *os << c.name;
}

class OpenFailure : public OpenOnFake, public testing::WithParamInterface<FailingStep> {};

// Arms the failures of one row, opens once, then checks the status text, the handles and what the
// device was given back. For the PurgeComm row that means kOpenError, a null port, cleared events,
// and both the time-outs and the settings restored.
TEST_P(OpenFailure, ReportsWritesBackWhatItChangedAndReleases)
{
    const FailingStep& step = GetParam();
    for (Operation operation : step.failing)
        device_.fail(operation, ERROR_GEN_FAILURE);
    if (step.failingEvent >= 0)
        fail_create_event(ERROR_NOT_ENOUGH_MEMORY, step.failingEvent);
    // Stand-ins that a failed device open must leave where they are.
    HANDLE const kUnrelated = reinterpret_cast<HANDLE>(0x5550);
    // The events get a recognisable non-null value, so the OpenFailed branch can prove that they
    // were not touched and the Released branch that they were really cleared.
    dialog_.m_ovRead.hEvent = dialog_.m_ovWrite.hEvent = dialog_.m_ovWait.hEvent = kUnrelated;

    EXPECT_EQ(dialog_.OpenPort(kPort), 1);

    EXPECT_EQ(Status(), step.text);
    EXPECT_FALSE(device_.is_open());
    const std::vector<Operation> made = device_.operations();
    SCOPED_TRACE("device calls: " + Describe(made));
    if (step.state == After::OpenFailed) {
        EXPECT_EQ(dialog_.m_hPort, INVALID_HANDLE_VALUE);
        // The list holds CreateFileA alone, which also rules out a CloseHandle on the invalid
        // handle.
        EXPECT_EQ(made, std::vector<Operation>{Operation::CreateFileA});
        EXPECT_EQ(dialog_.m_ovRead.hEvent, kUnrelated);
        EXPECT_EQ(dialog_.m_ovWrite.hEvent, kUnrelated);
        EXPECT_EQ(dialog_.m_ovWait.hEvent, kUnrelated);
        // Takes the made-up value out again before teardown, so that no later close is handed
        // 0x5550.
        dialog_.m_ovRead.hEvent = dialog_.m_ovWrite.hEvent = dialog_.m_ovWait.hEvent = NULL;
    } else {
        EXPECT_EQ(dialog_.m_hPort, nullptr);
        ASSERT_FALSE(made.empty());
        // Closing has to come last because the write-backs need a handle that is still open.
        EXPECT_EQ(made.back(), Operation::CloseHandle) << "the device was not closed last";
        // Closed events are cleared, so nothing can close them a second time.
        EXPECT_EQ(dialog_.m_ovRead.hEvent, nullptr);
        EXPECT_EQ(dialog_.m_ovWrite.hEvent, nullptr);
        EXPECT_EQ(dialog_.m_ovWait.hEvent, nullptr);
    }

    const auto timeouts = device_.timeouts_set();
    if (step.timeoutsGivenBack) {
        // A fatal check, because back() on an empty vector is undefined.
        ASSERT_FALSE(timeouts.empty());
        // Only the last set counts; an earlier one may be the open's own 100, 2, 5, 0, 0.
        EXPECT_TRUE(Same(timeouts.back(), kDeviceTimeouts)) << "the device did not get its own time-outs back";
    } else {
        EXPECT_TRUE(timeouts.empty()) << "time-outs were set although none had been changed";
    }
    const auto states = device_.states_set();
    if (step.settingsGivenBack) {
        ASSERT_FALSE(states.empty());
        EXPECT_TRUE(Same(states.back(), DeviceDcb())) << "the device did not get its own settings back";
    } else {
        EXPECT_TRUE(states.empty()) << "settings were set although none had been changed";
    }
}

// The single failures follow the order in which a successful open makes its calls, so a new
// configuration step needs a row at its place. The name becomes the end of the test name and must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EachStep, OpenFailure,
    testing::Values(
        FailingStep{"CreateFile", {Operation::CreateFileA}, -1, kOpenError, After::OpenFailed, false, false},
        FailingStep{"SetCommMask", {Operation::SetCommMask}, -1, kOpenError, After::Released, false, false},
        FailingStep{"ReadEvent", {}, 0, kEventError, After::Released, false, false},
        FailingStep{"WriteEvent", {}, 1, kEventError, After::Released, false, false},
        FailingStep{"WaitEvent", {}, 2, kEventError, After::Released, false, false},
        // The mask is tested before the events.
        FailingStep{"SetCommMaskAndAnEvent", {Operation::SetCommMask}, 1, kOpenError, After::Released, false, false},
        FailingStep{"GetCommState", {Operation::GetCommState}, -1, kOpenError, After::Released, false, false},
        FailingStep{"GetCommTimeouts", {Operation::GetCommTimeouts}, -1, kOpenError, After::Released, false, false},
        FailingStep{"ClearCommError", {Operation::ClearCommError}, -1, kOpenError, After::Released, false, false},
        FailingStep{"SetCommTimeouts", {Operation::SetCommTimeouts}, -1, kOpenError, After::Released, true, false},
        FailingStep{"SetCommState", {Operation::SetCommState}, -1, kOpenError, After::Released, true, true},
        FailingStep{"PurgeComm", {Operation::PurgeComm}, -1, kOpenError, After::Released, true, true},
        FailingStep{"SetupComm", {Operation::SetupComm}, -1, kOpenError, After::Released, true, true}),
    [](const testing::TestParamInfo<FailingStep>& p) { return std::string(p.param.name); });

// A failed CreateFileA leaves a non-null value in m_hPort, which the next open must not take for
// an open port.
TEST_F(OpenOnFake, AfterTheDeviceFailedToOpenTheNextOpenIsAnOrdinaryAttempt)
{
    device_.fail(Operation::CreateFileA, ERROR_ACCESS_DENIED);
    ASSERT_EQ(dialog_.OpenPort(kPort), 1);
    ASSERT_EQ(dialog_.m_hPort, INVALID_HANDLE_VALUE);
    EXPECT_EQ(dialog_.OpenPort(kPort), 0);
    EXPECT_TRUE(device_.is_open());
    // The text is still the one from the first attempt, since the successful second open must
    // leave the status line alone.
    EXPECT_EQ(Status(), kOpenError) << "a successful open wrote a status text";
}

// ---- refused before any device call --------------------------------------------------------------

struct Refusal {
    const char* name;
    int port;
    int baud_index;
    bool afterFailedOpen;  // m_hPort holds INVALID_HANDLE_VALUE instead of NULL
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class OpenRefusal : public OpenOnFake, public testing::WithParamInterface<Refusal> {
protected:
    // Gives port 8 a device that could be opened, so its refusal has to come from the range check
    // and not from a missing device.
    FakeDevice com8{"COM8"};
};

TEST_P(OpenRefusal, TouchesNoDeviceAndLeavesTheHandle)
{
    const Refusal& refusal = GetParam();
    const HANDLE before = refusal.afterFailedOpen ? INVALID_HANDLE_VALUE : NULL;
    // Sets the handle directly instead of provoking a failed open, which would leave a call in the
    // device record that must stay empty.
    dialog_.m_hPort = before;
    dialog_.m_nBaudIndex = refusal.baud_index;
    // Starts from a known code, so that a platform call that fails and sets the last error shows
    // up below.
    SetLastError(ERROR_SUCCESS);

    EXPECT_EQ(dialog_.OpenPort(refusal.port), 1);

    EXPECT_EQ(Status(), kOpenError);
    EXPECT_EQ(dialog_.m_hPort, before);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a platform call was made";
    EXPECT_TRUE(device_.calls().empty()) << Describe(device_.operations());
    EXPECT_TRUE(com8.calls().empty()) << Describe(com8.operations());
    // Puts back null, so that teardown does not start with INVALID_HANDLE_VALUE from the rows that
    // set it.
    dialog_.m_hPort = NULL;
}

// Each row breaks one rule: bad ports come with the valid index 0, bad indices with the valid port
// 3. Ports 0 and 8 lie just outside 1 to 7, indices -1 and 5 just outside 0 to 4, and INT_MIN and
// INT_MAX catch arithmetic done before the check.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, OpenRefusal,
    testing::Values(Refusal{"PortZero", 0, 0, false}, Refusal{"PortMinusOne", -1, 0, false},
                    Refusal{"PortEight", 8, 0, false}, Refusal{"PortEightAfterAFailedOpen", 8, 0, true},
                    Refusal{"LowestInt", INT_MIN, 0, false}, Refusal{"NoBaudSelected", 3, -1, false},
                    Refusal{"BaudPastTheTable", 3, 5, false}, Refusal{"HugeBaudIndex", 3, INT_MAX, false},
                    Refusal{"NoBaudAfterAFailedOpen", 3, -1, true}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST_F(OpenOnFake, PortSevenPassesTheRangeCheck)
{
    FakeDevice com7("COM7");
    ASSERT_EQ(dialog_.OpenPort(7), 0) << Status();
    EXPECT_TRUE(com7.is_open());
    EXPECT_FALSE(device_.is_open());
    // Closes the port while com7 still exists; the local fake is destroyed before the dialog.
    dialog_.ClosePort();
    EXPECT_FALSE(com7.is_open());
}

// ---- success on the fake: what is set, what passes through, in which order -----------------------

TEST_F(OpenOnFake, ConfiguresInOrderAndKeepsEveryFieldItDoesNotSet)
{
    // Index 2 selects the 38400 baud expected below.
    dialog_.m_nBaudIndex = 2;
    ASSERT_EQ(dialog_.OpenPort(kPort), 0) << Status();

    EXPECT_EQ(Status(), kUntouched) << "a successful open wrote a status text";
    const std::vector<Operation> expected = {
        Operation::CreateFileA,     Operation::SetCommMask,    Operation::GetCommState,
        Operation::GetCommTimeouts, Operation::ClearCommError, Operation::SetCommTimeouts,
        Operation::SetCommState,    Operation::PurgeComm,      Operation::SetupComm,
    };
    EXPECT_EQ(device_.operations(), expected) << Describe(device_.operations());
    EXPECT_EQ(device_.masks_set(), std::vector<DWORD>{EV_RXCHAR});
    EXPECT_EQ(device_.purges(), std::vector<DWORD>{PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR});
    EXPECT_EQ(device_.setups(), (std::vector<std::pair<DWORD, DWORD>>{{8192, 8192}}));

    const std::vector<COMMTIMEOUTS> timeouts = device_.timeouts_set();
    // Exactly one set: a successful open must not write the old time-outs back.
    ASSERT_EQ(timeouts.size(), 1u);
    // A read may pause 100 ms between bytes and last 2 ms per byte plus 5 ms in total, so asking
    // for 10 bytes allows 25 ms. The zeros mean that writes have no total time-out.
    EXPECT_TRUE(Same(timeouts[0], COMMTIMEOUTS{100, 2, 5, 0, 0}));

    // The expectation starts from the device's own settings and replaces only what an open sets,
    // so XonLim 100 or fErrorChar 1 must come through unchanged.
    DCB expectedDcb = DeviceDcb();
    expectedDcb.BaudRate = 38400;
    expectedDcb.fParity = FALSE;
    expectedDcb.ByteSize = 8;
    expectedDcb.Parity = NOPARITY;
    expectedDcb.StopBits = ONESTOPBIT;
    expectedDcb.fOutX = FALSE;
    expectedDcb.fInX = FALSE;
    expectedDcb.fOutxCtsFlow = FALSE;
    expectedDcb.fOutxDsrFlow = FALSE;
    expectedDcb.fRtsControl = RTS_CONTROL_DISABLE;
    expectedDcb.fDtrControl = DTR_CONTROL_DISABLE;
    // With fNull left on, received zero bytes would be discarded.
    expectedDcb.fNull = FALSE;
    const std::vector<DCB> states = device_.states_set();
    ASSERT_EQ(states.size(), 1u);
    const DCB& applied = states[0];
    EXPECT_TRUE(Same(applied, expectedDcb))
        << "applied " << applied.BaudRate << " baud, " << int(applied.ByteSize) << " bits, XonChar "
        << int(applied.XonChar) << ", XonLim " << applied.XonLim << ", fBinary " << applied.fBinary;
}

TEST_F(OpenOnFake, AnOpenPortIsAnsweredAsAlreadyOpenAndLeftAsItWas)
{
    dialog_.m_nBaudIndex = 0;
    ASSERT_EQ(dialog_.OpenPort(kPort), 0);
    const HANDLE open = dialog_.m_hPort;
    // Drops the calls of the first open, so that the empty record at the end speaks for the
    // repeated opens alone.
    device_.clear_record();

    // Another rate, another port, then a pair that is out of range. The last one must get the same
    // answer, which shows that the open port is tested before the ranges.
    for (const auto& [port, baud_index] : {std::pair{kPort, 4}, std::pair{5, 0}, std::pair{99, -1}}) {
        SCOPED_TRACE(testing::Message() << "port " << port << ", baud index " << baud_index);
        // Needed in each round, or the text left by the previous one would satisfy the check.
        SetStatus(kUntouched);
        dialog_.m_nBaudIndex = baud_index;
        EXPECT_EQ(dialog_.OpenPort(port), 0);
        EXPECT_EQ(Status(), kAlreadyOpen);
        EXPECT_EQ(dialog_.m_hPort, open);
    }
    EXPECT_TRUE(device_.calls().empty()) << Describe(device_.operations());
    EXPECT_TRUE(device_.is_open());
}

// ---- ClosePort outside the normal flow -------------------------------------------------------------

struct CloseCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they get the dialog
    // and the fake as arguments. They return void, as the ASSERT macros require.
    void (*arrange)(ObservedDialog&, FakeDevice&);
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class CloseWithoutConnection : public OpenOnFake, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWithoutConnection, ClosesNothingItDoesNotOwn)
{
    GetParam().arrange(dialog_, device_);
    // Arranging may have opened and closed the device; only calls made by ClosePort itself should
    // count.
    device_.clear_record();
    // Closing a handle that is no longer live fails and leaves this code behind.
    SetLastError(ERROR_SUCCESS);

    dialog_.ClosePort();

    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "ClosePort closed a handle the connection does not own";
    // DeviceFailedToOpen arrives with INVALID_HANDLE_VALUE, which ClosePort has to turn into null
    // without trying to close it.
    EXPECT_EQ(dialog_.m_hPort, nullptr);
    EXPECT_TRUE(device_.calls().empty()) << Describe(device_.operations());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseWithoutConnection,
                         testing::Values(CloseCase{"NeverOpened", [](ObservedDialog&, FakeDevice&) {}},
                                         CloseCase{"ClosedAlready",
                                                   [](ObservedDialog& d, FakeDevice&) {
                                                       ASSERT_EQ(d.OpenPort(3), 0);
                                                       d.ClosePort();
                                                   }},
                                         CloseCase{"DeviceFailedToOpen",
                                                   [](ObservedDialog& d, FakeDevice& f) {
                                                       f.fail(Operation::CreateFileA, ERROR_ACCESS_DENIED);
                                                       ASSERT_EQ(d.OpenPort(3), 1);
                                                       ASSERT_EQ(d.m_hPort, INVALID_HANDLE_VALUE);
                                                   }},
                                         CloseCase{"OpenFailedLate",
                                                   [](ObservedDialog& d, FakeDevice& f) {
                                                       // SetupComm is the last configuration call, so the
                                                       // failing open has already released everything and
                                                       // ClosePort would be the second release.
                                                       f.fail(Operation::SetupComm, ERROR_GEN_FAILURE);
                                                       ASSERT_EQ(d.OpenPort(3), 1);
                                                   }}),
                         [](const testing::TestParamInfo<CloseCase>& p) { return std::string(p.param.name); });

// ---- a real terminal ---------------------------------------------------------------------------------

// A second descriptor on the terminal's own side, to read its settings and its input queue the way
// the system sees them.
class TerminalSide {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, O_NONBLOCK keeps
    // the open from waiting, and O_CLOEXEC keeps the descriptor out of programs started later.
    explicit TerminalSide(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
    }
    ~TerminalSide()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // The object owns its descriptor; a copy would close the same number twice.
    TerminalSide(const TerminalSide&) = delete;
    TerminalSide& operator=(const TerminalSide&) = delete;

    termios Settings() const
    {
        termios settings{};
        EXPECT_EQ(tcgetattr(fd_, &settings), 0) << std::strerror(errno);
        return settings;
    }
    void Apply(const termios& settings) { EXPECT_EQ(tcsetattr(fd_, TCSANOW, &settings), 0) << std::strerror(errno); }
    bool Readable(std::chrono::milliseconds limit) const
    {
        pollfd fd{fd_, POLLIN, 0};
        // Polling leaves the data in the queue for the purge to remove. A time-out (0) and an
        // error (-1) both count as not readable.
        return poll(&fd, 1, static_cast<int>(limit.count())) == 1;
    }

private:
    int fd_;
};

// A terminal as a login line leaves it: cooked, echoing, slow, 7E2 with both kinds of flow control.
termios CookedSettings(termios settings)
{
    settings.c_iflag |= ICRNL | IXON | IXOFF | BRKINT;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    // CSIZE is a field of several bits, so it is cleared before CS7 is put in; otherwise the old
    // size would mix with the new one.
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    // 1200 baud is not among the tested rates, so a matching rate afterwards can only come from
    // the open.
    cfsetispeed(&settings, B1200);
    cfsetospeed(&settings, B1200);
    return settings;
}

struct RateCase {
    int baud_index;
    speed_t speed;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << "baud index " << c.baud_index;
}

class OpenOnTerminal : public PtyPortTest, public testing::WithParamInterface<RateCase> {};

// Starts from the opposite of every checked mode, with input already queued, and reads the result
// through a second descriptor, so the check does not depend on the port's own view of its
// settings.
TEST_P(OpenOnTerminal, LeavesItRawAtTheRateWithTheTimeoutsAndAnEmptyQueue)
{
    TerminalSide side(pty_.slave_path());
    side.Apply(CookedSettings(side.Settings()));
    // A line sent before the open is waiting in the terminal's input queue.
    pty_.send(std::string("stale line\n"));
    // In cooked mode input becomes readable only with its newline. Waiting here proves that the
    // line is queued before the open; otherwise it could arrive after the purge, or the purge
    // would have nothing to remove.
    ASSERT_TRUE(side.Readable(5s)) << "the line never reached the terminal";
    SetStatus(kUntouched);

    OpenPty(GetParam().baud_index);

    EXPECT_EQ(Status(), kUntouched) << "a successful open wrote a status text";
    const termios now = side.Settings();
    EXPECT_EQ(cfgetispeed(&now), GetParam().speed);
    EXPECT_EQ(cfgetospeed(&now), GetParam().speed);
    EXPECT_EQ(now.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(now.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "parity, two stop bits or hardware flow control";
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | IGNPAR | IGNBRK), 0u)
        << "software flow control, input mapping or errors dropped";
    // With both flags set and IGNPAR off, a byte with a parity or framing error arrives behind the
    // marker bytes 0xFF 0x00 instead of being dropped.
    EXPECT_EQ(now.c_iflag & (INPCK | PARMRK), tcflag_t{INPCK | PARMRK}) << "line errors not marked in the data";
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw";
    EXPECT_EQ(now.c_oflag & OPOST, 0u) << "output processing left on";

    COMMTIMEOUTS timeouts{};
    // Asked through the port handle, since these time-outs are not part of the termios settings
    // read above.
    ASSERT_TRUE(GetCommTimeouts(dialog_.m_hPort, &timeouts));
    EXPECT_TRUE(Same(timeouts, COMMTIMEOUTS{100, 2, 5, 0, 0}))
        << timeouts.ReadIntervalTimeout << "/" << timeouts.ReadTotalTimeoutMultiplier << "/"
        << timeouts.ReadTotalTimeoutConstant << "/" << timeouts.WriteTotalTimeoutMultiplier << "/"
        << timeouts.WriteTotalTimeoutConstant;
    EXPECT_EQ(dialog_.BytesInQueue(), 0u) << "the stale line was not purged";
}

INSTANTIATE_TEST_SUITE_P(EachRate, OpenOnTerminal,
                         testing::Values(RateCase{0, B9600}, RateCase{1, B19200}, RateCase{2, B38400},
                                         RateCase{3, B57600}, RateCase{4, B115200}),
                         [](const testing::TestParamInfo<RateCase>& p) {
                             return "Index" + std::to_string(p.param.baud_index);
                         });

TEST_F(PtyPortTest, ClosedPortOpensAgainAndReceives)
{
    OpenPty();
    dialog_.ClosePort();
    EXPECT_EQ(dialog_.m_hPort, nullptr);

    // Reopens at index 0 after the default index 4, so the second open has to apply a new rate as
    // well as create working events again.
    OpenPty(0);
    SendAndAwait({0x5A});
    EXPECT_EQ(dialog_.ReadByte(), 0x5A);
}

// Runs the second opener on a port, holding it until its standard input is closed.
class PortHolder {
public:
    explicit PortHolder(const char* port) : holder_({SECOND_OPENER_PATH, "--hold", port})
    {
        test_support::Watchdog watchdog("the holder program to report", 10s);
        // The holder prints 1 once it has the port. Waiting for that keeps the test from opening
        // the port before the other program has it.
        held_ = holder_.read(1, 10s) == "1";
    }
    ~PortHolder() { Release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Held() const { return held_; }
    // Lets the holder close the port and end.
    void Release()
    {
        // The test releases the holder itself and the destructor calls this again, so the second
        // call must do nothing.
        if (released_)
            return;
        released_ = true;
        // The end of its input is what tells the holder to stop, so this has to come before the
        // wait for its exit.
        holder_.close_input();
        test_support::Watchdog watchdog("the holder program to end", 10s);
        holder_.wait_exit(10s);
        EXPECT_FALSE(holder_.timed_out()) << "the holder program did not end";
    }

private:
    test_support::ChildProcess holder_;
    bool held_ = false;
    bool released_ = false;
};

TEST_F(PtyPortTest, APortHeldByAnotherProgramDoesNotOpen)
{
    PortHolder holder("COM5");
    ASSERT_TRUE(holder.Held()) << "the other program could not take the port";

    EXPECT_EQ(dialog_.OpenPort(kPort), 1);
    EXPECT_EQ(Status(), kOpenError);
    // The failed open leaves INVALID_HANDLE_VALUE behind, so the attempt after the release also
    // shows that this value does not block a later open.
    EXPECT_EQ(dialog_.m_hPort, INVALID_HANDLE_VALUE);

    holder.Release();
    EXPECT_EQ(dialog_.OpenPort(kPort), 0) << "the port stayed refused after the other program let it go";
}

}  // namespace
}  // namespace connection_test
