// The serial device on real pseudo-terminals: open rules, configuration, the overlapped life
// cycle, and the hang-up of the other side.
#include "test_support/comm_calls.h"
#include "test_support/child_process.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/watchdog.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

using namespace comm_test;
using test_support::Watchdog;

// Each test gets its own port directory, in which COM5 links to the slave side of a new
// pseudo-terminal. port_ is the opened device handle, and pty_ plays the far end of the line. A
// test that closes port_ itself must then set it to INVALID_HANDLE_VALUE or to a newly opened
// handle, or TearDown would close the same handle twice.
class PtyPort : public testing::Test {
protected:
    void SetUp() override
    {
        // The link has to exist before the open, because the open finds COM5 through it.
        dir_.link(5, pty_.slave_path());
        port_ = open_port("COM5");
        // A fatal failure in SetUp skips the test body, but TearDown still runs. That is why
        // TearDown checks for INVALID_HANDLE_VALUE.
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        // The waits in these tests count on this mask, since a wait with an empty mask is refused.
        ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    }
    void TearDown() override
    {
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
    }

    // Arms a wait, sends the bytes, and returns once EV_RXCHAR reports them queued.
    void send_and_wait(const std::string& bytes)
    {
        Watchdog watchdog("EV_RXCHAR after sending bytes");
        Record record;
        DWORD mask = 0;
        // The queue must be empty on entry, because the last check compares the whole queue with
        // the bytes of this call alone. Arming first lets the wait see the bytes arrive. The bytes
        // stay queued afterwards, as a wait reports them without taking them.
        Outcome armed = wait_event(port_, mask, record);
        pty_.send(bytes);
        DWORD ignored = 0;
        // A true result means that the wait completed at once. Otherwise it is pending, and the
        // blocking call below returns after completion, when mask has been filled in. Both record
        // and mask must stay alive until then.
        if (!armed.result) {
            ASSERT_TRUE(GetOverlappedResult(port_, &record.ov, &ignored, TRUE)) << GetLastError();
        }
        ASSERT_EQ(mask, EV_RXCHAR);
        ASSERT_EQ(queued(port_), bytes.size());
    }

    // TearDown runs before these members are destroyed, so the device is closed while its
    // pseudo-terminal and its link still exist.
    test_support::PortDir dir_;
    test_support::PtyPair pty_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

// ---- opening ------------------------------------------------------------------------------------

TEST_F(PtyPort, ASecondOpenerInThisProcessIsRefused)
{
    EXPECT_EQ(open_port("COM5"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The device-namespace spelling names the same port, so it meets the same exclusive open.
    EXPECT_EQ(open_port("\\\\.\\COM5"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(PtyPort, ASecondOpenerInAnotherProcessIsRefusedAndTheFirstCloseFreesThePort)
{
    Watchdog watchdog("the second opener process");
    // The child's exit code carries the result of its open: the error code when it is refused, 0
    // when it succeeds. The same probe therefore serves both before and after the close.
    auto probe = [] {
        const test_support::ProcessResult run = test_support::run_process({SECOND_OPENER_PATH, "COM5"});
        EXPECT_FALSE(run.timed_out);
        return run.exit_code;
    };
    EXPECT_EQ(probe(), static_cast<int>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    EXPECT_EQ(probe(), 0);
}

TEST(SerialOpen, RefusesWhatIsNotAnOpenableSerialPort)
{
    test_support::PortDir dir;
    std::string plain_file = dir.path() + "/not-a-tty";
    // The temporary stream is destroyed at the end of this statement, so the text is written and
    // the file closed before anything opens it through the link.
    std::ofstream(plain_file) << "text";
    dir.link(7, plain_file);
    dir.link(8, dir.path() + "/missing");
    // The error tells the two kinds of refusal apart. COM7 leads to a file that exists but is no
    // terminal, so it is not supported; the other names count as not found. That includes
    // /dev/null, which exists on the system but is not a COM name, and the numbers 0 and 256.
    struct Case {
        const char* name;
        DWORD error;
    } const cases[] = {
        {"COM7", ERROR_NOT_SUPPORTED},   // a regular file, not a terminal
        {"COM8", ERROR_FILE_NOT_FOUND},  // dangling link
        {"COM0", ERROR_FILE_NOT_FOUND},      {"COM256", ERROR_FILE_NOT_FOUND}, {"LPT1", ERROR_FILE_NOT_FOUND},
        {"/dev/null", ERROR_FILE_NOT_FOUND}, {"COM", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_port(c.name), INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

TEST(SerialOpen, RefusesNonsenseArguments)
{
    test_support::PtyPair pty;
    test_support::PortDir dir;
    // The link leads to a real terminal, so a missing port cannot explain a refusal. Each row
    // below spoils one argument and leaves the others as a valid open has them.
    dir.link(6, pty.slave_path());
    struct Case {
        const char* what;
        DWORD access, share, disposition, flags;
    } const cases[] = {
        {"shared", GENERIC_READ | GENERIC_WRITE, 1, OPEN_EXISTING, FILE_FLAG_OVERLAPPED},
        {"create", GENERIC_READ | GENERIC_WRITE, 0, 1, FILE_FLAG_OVERLAPPED},
        {"no access", 0, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED},
        {"odd access", 0x1, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED},
        {"not overlapped", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFileA("COM6", c.access, c.share, nullptr, c.disposition, c.flags, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
    // A null name is an invalid parameter, unlike an unknown name, which is reported as not found.
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PtyPort, AClosedDeviceHandleIsRefused)
{
    // The old value is kept in a local because port_ has to be cleared for TearDown. Every call
    // given that value must fail with ERROR_INVALID_HANDLE, a second CloseHandle included.
    HANDLE closed = port_;
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    DCB dcb{};
    EXPECT_FALSE(GetCommState(closed, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    Record record;
    DWORD mask = 0;
    EXPECT_FALSE(WaitCommEvent(closed, &mask, &record.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // This handle is open, so the refusal shows that the kind of handle is checked and not only
    // whether it is still open.
    EXPECT_FALSE(SetCommMask(record.ov.hEvent, EV_RXCHAR)) << "an event is not a device";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- configuration ------------------------------------------------------------------------------

TEST_F(PtyPort, TheFirstStateReportsTheDevice)
{
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_NE(dcb.BaudRate, 0u);
    EXPECT_EQ(dcb.ByteSize, 8) << "raw mode is 8 bits";
    EXPECT_EQ(dcb.Parity, NOPARITY);
    // SetCommState refuses equal XON and XOFF characters, so a first state with equal ones could
    // not be set back unchanged.
    EXPECT_NE(dcb.XonChar, dcb.XoffChar);
}

// Gives tests a state that the device itself reported, so that they change only the fields they
// care about. It uses EXPECT because the fatal ASSERT macros need a function returning void.
DCB base_dcb(HANDLE port)
{
    DCB dcb{};
    EXPECT_TRUE(GetCommState(port, &dcb));
    return dcb;
}

struct DcbCase {
    const char* name;
    DWORD baud;
    BYTE byte_size;
    BYTE parity;
    BYTE stop_bits;
    bool cts;
    bool xon;
};

// Deriving from the fixture as well as the parameter interface gives every case a freshly opened
// port, so no case inherits the settings of another.
class DcbRoundTrip : public PtyPort, public testing::WithParamInterface<DcbCase> {};

TEST_P(DcbRoundTrip, WhatWasSetIsWhatIsRead)
{
    const DcbCase& c = GetParam();
    DCB dcb = base_dcb(port_);
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.byte_size;
    dcb.Parity = c.parity;
    dcb.fParity = c.parity != NOPARITY;
    dcb.StopBits = c.stop_bits;
    dcb.fOutxCtsFlow = c.cts;
    // RTS handshake goes together with CTS flow: b57600_8M1_rtscts sets both, and the other cases
    // set neither.
    dcb.fRtsControl = c.cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fOutX = c.xon;
    dcb.fInX = c.xon;
    // No case varies these last three fields. They are set so that the round trip also covers
    // values which belong to neither speed nor framing.
    dcb.XonLim = 1234;
    dcb.EvtChar = 0x7E;
    dcb.fAbortOnError = TRUE;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
    DCB read_back{};
    ASSERT_TRUE(GetCommState(port_, &read_back));
    // Comparing raw memory covers each field, including those this test never sets. That works
    // because dcb started as the device's own answer, so untouched fields already hold what should
    // be read back.
    EXPECT_EQ(std::memcmp(&dcb, &read_back, sizeof dcb), 0);
}

// One and a half stop bits appear only with 5 data bits, as the pairing with 8 is refused in the
// InvalidDcb cases. The lambda turns the name field into the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Serial, DcbRoundTrip,
                         testing::Values(DcbCase{"b9600_8N1", 9600, 8, NOPARITY, ONESTOPBIT, false, false},
                                         DcbCase{"b19200_7E1", 19200, 7, EVENPARITY, ONESTOPBIT, false, false},
                                         DcbCase{"b38400_7O2", 38400, 7, ODDPARITY, TWOSTOPBITS, false, false},
                                         DcbCase{"b57600_8M1_rtscts", 57600, 8, MARKPARITY, ONESTOPBIT, true, false},
                                         DcbCase{"b115200_6S1_xonxoff", 115200, 6, SPACEPARITY, ONESTOPBIT, false,
                                                 true},
                                         DcbCase{"b300_5N1_5", 300, 5, NOPARITY, ONE5STOPBITS, false, false}),
                         [](const testing::TestParamInfo<DcbCase>& param_info) { return param_info.param.name; });

// A named way to spoil an acceptable DCB. spoil is a plain function pointer, so the lambdas passed
// for it cannot capture anything.
struct BadDcb {
    const char* name;
    void (*spoil)(DCB&);
};

class InvalidDcb : public PtyPort, public testing::WithParamInterface<BadDcb> {};

TEST_P(InvalidDcb, IsRefusedAndLeavesTheDeviceAsItWas)
{
    DCB good = base_dcb(port_);
    // An accepted state is set first, so the final comparison shows that the refused call kept the
    // last good settings. If part of bad had been applied before the refusal, the two states would
    // differ.
    good.BaudRate = 57600;
    ASSERT_TRUE(SetCommState(port_, &good));
    DCB bad = good;
    GetParam().spoil(bad);
    EXPECT_FALSE(SetCommState(port_, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB now{};
    ASSERT_TRUE(GetCommState(port_, &now));
    EXPECT_EQ(std::memcmp(&good, &now, sizeof good), 0);
}

INSTANTIATE_TEST_SUITE_P(Serial, InvalidDcb,
                         testing::Values(BadDcb{"odd_baud", [](DCB& d) { d.BaudRate = 12345; }},
                                         BadDcb{"zero_baud", [](DCB& d) { d.BaudRate = 0; }},
                                         BadDcb{"four_bits", [](DCB& d) { d.ByteSize = 4; }},
                                         BadDcb{"nine_bits", [](DCB& d) { d.ByteSize = 9; }},
                                         BadDcb{"parity_5", [](DCB& d) { d.Parity = 5; }},
                                         BadDcb{"stop_bits_3", [](DCB& d) { d.StopBits = 3; }},
                                         BadDcb{"one_and_half_with_8_bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
                                         BadDcb{"two_stop_with_5_bits",
                                                [](DCB& d) {
                                                    // Five data bits are fine by themselves, as
                                                    // b300_5N1_5 shows, so it is the pairing with two
                                                    // stop bits that is refused.
                                                    d.ByteSize = 5;
                                                    d.StopBits = TWOSTOPBITS;
                                                }},
                                         BadDcb{"xon_equals_xoff", [](DCB& d) { d.XoffChar = d.XonChar; }},
                                         BadDcb{"not_binary", [](DCB& d) { d.fBinary = FALSE; }}),
                         [](const testing::TestParamInfo<BadDcb>& param_info) { return param_info.param.name; });

TEST_F(PtyPort, TimeoutsAndQueueSizesAreKept)
{
    // The first three values govern reads: interval, total per byte, total constant. With 2 and 5,
    // a read of 10 bytes would have 2 * 10 + 5 = 25 ms in total. The two zeros are the write
    // time-outs.
    COMMTIMEOUTS set{100, 2, 5, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(GetCommTimeouts(port_, &got));
    EXPECT_EQ(std::memcmp(&set, &got, sizeof set), 0);
    // MAXDWORD in all three read fields is refused, whereas MAXDWORD followed by two zeros is the
    // valid request to return at once, used by other tests here.
    COMMTIMEOUTS meaningless{MAXDWORD, MAXDWORD, MAXDWORD, 0, 0};
    EXPECT_FALSE(SetCommTimeouts(port_, &meaningless));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(SetupComm(port_, 8192, 8192));
    EXPECT_FALSE(SetupComm(port_, 0, 8192));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The purge flags are the four bits 1, 2, 4 and 8, so 0x10 is outside them and is refused
    // rather than ignored.
    EXPECT_FALSE(PurgeComm(port_, 0x10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PtyPort, StatusOfAPseudoTerminalHasNoErrorsAndCountsInput)
{
    send_and_wait("xyz");
    // Starting from a nonzero value shows that the call really writes the 0 expected below.
    DWORD errors = 0xFF;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 3u);
    EXPECT_EQ(stat.cbOutQue, 0u);
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
    EXPECT_EQ(queued(port_), 0u);
}

// With PARMRK a terminal sends a received ff as ff ff. Through a queue so small that its reads end
// inside those pairs, every value arrives once, in order, and data that looks like a break mark
// (ff 00 00) is data: no line error is told.
TEST_F(PtyPort, EveryByteValueArrivesOnceAndMarkLikeDataIsNoLineError)
{
    Watchdog watchdog("bytes with ff through a small queue");
    // The queue size matches chunk below. The reported count cannot exceed the queue, so a read of
    // cbInQue bytes fits the buffer.
    ASSERT_TRUE(SetupComm(port_, 16, 16));
    // With these time-outs a read returns what is queued and does not go pending for more.
    COMMTIMEOUTS at_once{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &at_once));
    std::string sent;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value)
            sent += static_cast<char>(value);
        // The explicit length 8 is needed because the literal contains zero bytes. With each ff
        // doubled, these 8 bytes become 12: ff ff 00 00, then six ff, then 00 5a. Each round adds
        // 256 + 8 = 264 bytes, so three rounds make 792, many times the queue of 16.
        sent += std::string("\xff\x00\x00\xff\xff\xff\x00\x5a", 8);
    }
    pty_.send(sent);
    std::string received;
    DWORD errors = 0;
    while (received.size() < sent.size()) {
        COMSTAT stat{};
        DWORD found = 0;
        ASSERT_TRUE(ClearCommError(port_, &found, &stat)) << GetLastError();
        // ClearCommError clears what it reports, so the errors of each call have to be gathered; a
        // later call would no longer show them.
        errors |= found;
        // An empty queue means waiting for the next bytes. The loop then starts over with a new
        // status query, because EV_RXCHAR tells that bytes came but not how many.
        if (stat.cbInQue == 0) {
            Record record;
            DWORD mask = 0;
            DWORD ignored = 0;
            if (!wait_event(port_, mask, record).result) {
                ASSERT_TRUE(GetOverlappedResult(port_, &record.ov, &ignored, TRUE)) << GetLastError();
            }
            continue;
        }
        char chunk[16];
        DWORD done = 0;
        Record record;
        ASSERT_TRUE(ReadFile(port_, chunk, stat.cbInQue, &done, &record.ov)) << GetLastError();
        received.append(chunk, done);
    }
    EXPECT_EQ(received, sent);
    DWORD last = 0;
    // One more query picks up an error noticed after the last one in the loop. It also shows that
    // a null COMSTAT pointer is accepted.
    ASSERT_TRUE(ClearCommError(port_, &last, nullptr));
    EXPECT_EQ(errors | last, 0u) << "a line error found in plain data";
}

// The program's steps per byte: status, one-byte read, status. Each answer must follow the queue,
// also when another thread changed it in between, and each read ends its record as any read does
// (event set again after the caller reset it, status, count, the same answer when asked again).
TEST_F(PtyPort, TheStatusAndEveryReadFollowTheQueueAlsoAfterAPurgeFromAnotherThread)
{
    // Reads must return at once here, so that the read after the purge ends with 0 bytes instead
    // of staying pending.
    COMMTIMEOUTS at_once{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &at_once));
    send_and_wait("abcdef");
    Record record;
    unsigned char byte = 0;
    DWORD done = 0;
    // The three rounds run with left at 6, 5 and 4 and read 'a', 'b' and 'c'. For example, left 5
    // gives 'a' + (6 - 5), which is 'b'. "def" stays queued for the purge.
    for (DWORD left = 6; left > 3; --left) {
        ASSERT_EQ(queued(port_), left);
        ASSERT_EQ(queued(port_), left) << "asked again";
        // The previous read left the event set. Without this reset, signalled() below could not
        // show that the new read set it again.
        ASSERT_TRUE(ResetEvent(record.ov.hEvent));
        ASSERT_TRUE(ReadFile(port_, &byte, 1, &done, &record.ov)) << GetLastError();
        EXPECT_EQ(byte, 'a' + (6 - left));
        EXPECT_EQ(done, 1u);
        EXPECT_TRUE(record.signalled()) << "read of " << byte;
        EXPECT_EQ(record.status(), 0u);
        EXPECT_EQ(record.ov.InternalHigh, 1u);
        DWORD bytes = 0;
        EXPECT_TRUE(GetOverlappedResult(port_, &record.ov, &bytes, FALSE)) << GetLastError();
        EXPECT_EQ(bytes, 1u);
    }
    EXPECT_EQ(queued(port_), 3u);
    // The join comes straight away, so the purge is complete before the next read. The thread
    // matters only because the queue is then changed by someone other than the reading thread.
    std::thread([&] { EXPECT_TRUE(PurgeComm(port_, PURGE_RXCLEAR)); }).join();
    // Read straight away, with no status query between: what the purge discarded is gone.
    byte = 0;
    ASSERT_TRUE(ReadFile(port_, &byte, 1, &done, &record.ov)) << GetLastError();
    EXPECT_EQ(done, 0u) << "read " << byte << " after the purge";
    EXPECT_EQ(queued(port_), 0u);
    send_and_wait("gh");
    EXPECT_EQ(queued(port_), 2u);
}

// A line that never pauses, taken with the program's per-byte calls while the device's monitor
// fills the queue and another thread keeps asking for the status and the mask (a call that always
// takes the device's lock, so it meets reads served from the queue without it): nothing lost,
// nothing reordered, and no status ever counts more than the queue can hold.
TEST_F(PtyPort, AFloodTakenByteByByteArrivesWholeAndInOrderWhileAnotherThreadAsksTheStatus)
{
    Watchdog watchdog("a flood taken one byte at a time", std::chrono::seconds(60));
    constexpr std::size_t kCount = 16 * 1024;
    constexpr DWORD kQueueSize = 4096;
    ASSERT_TRUE(SetupComm(port_, kQueueSize, kQueueSize));
    // The pattern repeats every 251 bytes. A lost or repeated block of 4096 bytes shifts it by
    // 4096 - 16 * 251 = 80 positions, so the final comparison notices. The values stay between 0
    // and 250, so no ff occurs and none gets doubled on the way.
    std::vector<std::uint8_t> sent(kCount);
    for (std::size_t i = 0; i < kCount; ++i)
        sent[i] = static_cast<std::uint8_t>(i * 7 % 251);
    // The 16384 bytes are four times what the queue holds. Sending can block on a full line, so it
    // needs its own thread while this one drains the port.
    std::thread feeder([&] { pty_.send(sent); });
    // A failed ASSERT in here returns from this lambda only: it ends the asker, while the feeder
    // and the receiving loop carry on.
    std::thread asker([&] {
        DWORD errors = 0;
        COMSTAT stat{};
        DWORD mask = 0;
        for (int i = 0; i < 50000; ++i) {
            ASSERT_TRUE(ClearCommError(port_, &errors, &stat)) << GetLastError();
            ASSERT_LE(stat.cbInQue, kQueueSize);
            ASSERT_EQ(errors, 0u);
            ASSERT_TRUE(GetCommMask(port_, &mask)) << GetLastError();
            ASSERT_EQ(mask, static_cast<DWORD>(EV_RXCHAR));
        }
    });
    std::vector<std::uint8_t> received;
    Record wait;
    Record read;
    // The loop sits in a lambda called on the spot so that a failed ASSERT leaves only the loop.
    // Returning from the test itself would skip the joins, and destroying a thread that is still
    // joinable terminates the program.
    [&] {
        DWORD mask = 0;
        DWORD ignored = 0;
        while (received.size() < kCount) {
            // A byte that arrives after the inner loop saw an empty queue, but before this call,
            // is not missed: a wait that finds bytes queued completes at once. The outer condition
            // ensures that bytes are still due whenever a wait is armed.
            if (!wait_event(port_, mask, wait).result) {
                ASSERT_TRUE(GetOverlappedResult(port_, &wait.ov, &ignored, TRUE)) << GetLastError();
            }
            while (queued(port_) != 0) {
                // Only this thread takes bytes, so between two queries the count can grow but
                // never fall back to 0.
                ASSERT_NE(queued(port_), 0u) << "the queue shrank with no read";
                std::uint8_t byte = 0;
                DWORD done = 0;
                ASSERT_TRUE(ReadFile(port_, &byte, 1, &done, &read.ov)) << GetLastError();
                ASSERT_EQ(done, 1u);
                received.push_back(byte);
                // The answer is dropped on purpose. The call stands for the status query that
                // follows each one-byte read in the per-byte pattern.
                queued(port_);
            }
        }
    }();
    // A receiver that gave up leaves the feeder blocked on a full line; the watchdog ends that.
    feeder.join();
    asker.join();
    EXPECT_EQ(received, sent);
}

// ---- handles other threads remember -------------------------------------------------------------

TEST_F(PtyPort, AThreadThatUsedThePortDoesNotKeepItOpenOnceItIsClosed)
{
    // The semaphores keep the user thread alive through the close and the reopen. Whatever it
    // remembers of the port is therefore still there when the exclusive open is tried.
    std::binary_semaphore used(0);
    std::binary_semaphore reopened(0);
    std::thread user([&] {
        EXPECT_EQ(queued(port_), 0u);
        used.release();
        reopened.acquire();
    });
    used.acquire();
    ASSERT_TRUE(CloseHandle(port_));
    // The open is exclusive: refused while anything still held the old descriptor.
    port_ = open_port("COM5");
    // This is an EXPECT so that the lines below run even on failure. Without the release the user
    // thread would block in acquire, and the join would never return.
    EXPECT_NE(port_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    reopened.release();
    user.join();
}

TEST_F(PtyPort, ATransferSignalsTheEventItsRecordNamesNowAndRefusesAClosedOne)
{
    // Of the three bytes, the two successful reads take 'a' and 'b' and the refused one takes
    // nothing, which leaves the 1 byte checked at the end.
    send_and_wait("abc");
    Record record;
    unsigned char byte = 0;
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(port_, &byte, 1, &done, &record.ov)) << GetLastError();
    EXPECT_TRUE(record.signalled());
    const HANDLE first = record.ov.hEvent;
    ASSERT_TRUE(ResetEvent(first));
    // The same record now names another event. The next read has to signal this one, not an event
    // remembered from the record's earlier use.
    record.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(ReadFile(port_, &byte, 1, &done, &record.ov)) << GetLastError();
    EXPECT_TRUE(record.signalled());
    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the event named before";
    ASSERT_TRUE(CloseHandle(first));
    const HANDLE current = record.ov.hEvent;
    // The record is made to name the event that was just closed. The read must fail before it
    // takes a byte, as the caller could not be told of its completion.
    record.ov.hEvent = first;
    EXPECT_FALSE(ReadFile(port_, &byte, 1, &done, &record.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Puts the open event back, so the record no longer names a closed handle.
    record.ov.hEvent = current;
    EXPECT_EQ(queued(port_), 1u) << "a refused read takes nothing";
}

// ---- the overlapped life cycle -----------------------------------------------------------------

TEST_F(PtyPort, AWaitIsPendingUntilAByteArrivesThenReportsTheSameOutcomeAgain)
{
    Watchdog watchdog("a pending EV_RXCHAR wait");
    Record record;
    SetEvent(record.ov.hEvent);  // starting the wait must reset it
    DWORD mask = 0xDEAD;
    Outcome armed = wait_event(port_, mask, record);
    ASSERT_FALSE(armed.result);
    ASSERT_EQ(armed.error, ERROR_IO_PENDING);
    EXPECT_EQ(record.status(), STATUS_PENDING);
    EXPECT_FALSE(record.signalled());
    DWORD bytes = 0;
    Outcome early = overlapped_result(port_, record, bytes, FALSE);
    EXPECT_FALSE(early.result);
    EXPECT_EQ(early.error, ERROR_IO_INCOMPLETE);

    pty_.send("A");
    Outcome done = overlapped_result(port_, record, bytes, TRUE);
    ASSERT_TRUE(done.result) << done.error;
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_EQ(record.status(), 0u);
    EXPECT_TRUE(record.signalled());
    // A finished record gives the same answer to blocking and non-blocking queries alike. mask is
    // set to 0 before each query, so a second write of EV_RXCHAR would show.
    for (BOOL wait : {FALSE, TRUE, FALSE}) {
        mask = 0;
        EXPECT_TRUE(overlapped_result(port_, record, bytes, wait).result);
        EXPECT_EQ(mask, 0u) << "the mask word is written once, at completion";
    }
}

TEST_F(PtyPort, SetEventFromAnotherThreadWakesTheWaiterWhileTheWaitStaysArmed)
{
    Watchdog watchdog("GetOverlappedResult woken by SetEvent");
    Record record;
    DWORD mask = 0;
    ASSERT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
    std::thread stopper([&] { SetEvent(record.ov.hEvent); });
    DWORD bytes = 0;
    // The blocking call sleeps until the event is set, then looks at the record. A caller's
    // SetEvent thus wakes it without completing anything, and it answers ERROR_IO_INCOMPLETE. The
    // event stays set, so it must be reset before the next blocking call, or that call would not
    // sleep.
    Outcome woken = overlapped_result(port_, record, bytes, TRUE);
    stopper.join();
    EXPECT_FALSE(woken.result);
    EXPECT_EQ(woken.error, ERROR_IO_INCOMPLETE);
    // The wait is still in flight, so the word is read the way the layer writes it.
    EXPECT_EQ(std::atomic_ref<DWORD>(mask).load(std::memory_order_acquire), 0u);
    EXPECT_EQ(record.status(), STATUS_PENDING);

    // Still armed: a byte completes it.
    ResetEvent(record.ov.hEvent);
    pty_.send("B");
    ASSERT_TRUE(overlapped_result(port_, record, bytes, TRUE).result);
    EXPECT_EQ(mask, EV_RXCHAR);
}

// A thread that blocked on waits watches the device ahead of the monitor, and its watch stays
// set up after it has gone: a wait that nobody sleeps on must still complete and signal its event.
TEST_F(PtyPort, AWaitNobodySleepsOnStillCompletesAfterItsWaiterLeft)
{
    Watchdog watchdog("a wait completed with nobody blocked on it");
    std::binary_semaphore armed(0);
    std::binary_semaphore drained(0);
    constexpr int kRounds = 5;
    // The two semaphores run the threads in lockstep: a byte is sent only after the wait is armed,
    // and the next round starts only after the purge.
    std::thread waiter([&] {
        for (int round = 0; round < kRounds; ++round) {
            Record record;
            DWORD mask = 0;
            DWORD bytes = 0;
            EXPECT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
            armed.release();
            EXPECT_TRUE(overlapped_result(port_, record, bytes, TRUE).result);
            EXPECT_EQ(mask, EV_RXCHAR);
            // Without this purge the byte would stay queued, and the next round's wait would
            // complete at once instead of going pending.
            PurgeComm(port_, PURGE_RXCLEAR);
            drained.release();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        armed.acquire();
        pty_.send("W");
        drained.acquire();
    }
    waiter.join();

    Record record;
    DWORD mask = 0;
    ASSERT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
    pty_.send("C");
    // This waits on the event alone and does not go through GetOverlappedResult, so no thread is
    // blocked in a call on the port. The limit of 10000 ms turns a lost completion into a failed
    // check.
    EXPECT_EQ(WaitForSingleObject(record.ov.hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(record.status(), 0u);
    EXPECT_EQ(std::atomic_ref<DWORD>(mask).load(std::memory_order_acquire), EV_RXCHAR);
}

// A thread that used a handle, and another that closes it: the first is refused from then on.
TEST_F(PtyPort, AHandleClosedByAnotherThreadIsRefusedWhereItWasUsed)
{
    std::binary_semaphore used(0);
    std::binary_semaphore closed(0);
    std::thread user([&] {
        DWORD errors = 0;
        COMSTAT stat{};
        EXPECT_TRUE(ClearCommError(port_, &errors, &stat));
        used.release();
        closed.acquire();
        EXPECT_FALSE(ClearCommError(port_, &errors, &stat));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    });
    used.acquire();
    ASSERT_TRUE(CloseHandle(port_));
    closed.release();
    user.join();
    // port_ is cleared only after the join, because the user thread has to present the old handle
    // value once more after the close.
    port_ = INVALID_HANDLE_VALUE;
}

TEST_F(PtyPort, BytesAlreadyWaitingCompleteANewWaitAtOnce)
{
    // The byte is reported by the helper's wait but not read, so it is still queued when the new
    // wait is armed.
    send_and_wait("Q");
    Record record;
    DWORD mask = 0;
    Outcome armed = wait_event(port_, mask, record);
    EXPECT_TRUE(armed.result) << armed.error;
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_TRUE(record.signalled());
    EXPECT_EQ(record.status(), 0u);
    DWORD bytes = 0;
    EXPECT_TRUE(overlapped_result(port_, record, bytes, FALSE).result);
}

TEST_F(PtyPort, SetCommMaskEndsAPendingWaitWithAnEmptyMask)
{
    Watchdog watchdog("a wait ended by SetCommMask");
    Record record;
    DWORD mask = 0xDEAD;
    ASSERT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
    // Setting a mask ends the pending wait even when the mask does not change. The wait then
    // counts as successful with an event mask of 0, which is how a caller tells it from a real
    // event. Later tests use this call to end waits they no longer need.
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    DWORD bytes = 0;
    Outcome done = overlapped_result(port_, record, bytes, TRUE);
    EXPECT_TRUE(done.result) << done.error;
    EXPECT_EQ(mask, 0u);
}

TEST_F(PtyPort, ASecondWaitOrAnEmptyMaskIsRefused)
{
    Record first;
    Record second;
    DWORD mask1 = 0, mask2 = 0;
    ASSERT_EQ(wait_event(port_, mask1, first).error, ERROR_IO_PENDING);
    Outcome again = wait_event(port_, mask2, second);
    EXPECT_FALSE(again.result);
    EXPECT_EQ(again.error, ERROR_INVALID_PARAMETER);
    EXPECT_NE(second.status(), STATUS_PENDING);
    // The record passed here is the one already in flight. The refusal must come before its status
    // is reset, or the first wait would lose its state.
    Outcome same_record = wait_event(port_, mask2, first);
    EXPECT_EQ(same_record.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(first.status(), STATUS_PENDING) << "a record in flight is left alone";

    // This does two jobs: it ends the first wait, so its record is no longer in use, and it leaves
    // the mask empty. The next wait is then refused for its empty mask and not for being a second
    // one.
    ASSERT_TRUE(SetCommMask(port_, 0));
    Outcome empty = wait_event(port_, mask2, second);
    EXPECT_FALSE(empty.result);
    EXPECT_EQ(empty.error, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(second.signalled()) << "a failure at once signals nothing";
}

TEST_F(PtyPort, CloseHandleEndsAPendingWaitAndNeverTouchesTheRecordAgain)
{
    Watchdog watchdog("CloseHandle with a pending wait");
    // Both objects live on the heap so that they can be freed in the middle of the test, right
    // after the close.
    auto record = std::make_unique<Record>();
    auto mask = std::make_unique<DWORD>(0xDEAD);
    ASSERT_EQ(wait_event(port_, *mask, *record).error, ERROR_IO_PENDING);
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    // No wait comes before these checks: by the time CloseHandle returns, the record must already
    // be completed. Only then may its owner free it straight away.
    EXPECT_TRUE(record->signalled());
    EXPECT_EQ(*mask, 0u);
    EXPECT_NE(record->status(), STATUS_PENDING);
    // Freed memory: AddressSanitizer reports any later write by the layer.
    record.reset();
    mask.reset();
    // Sends a byte that would complete the wait if it were still armed, giving the layer a reason
    // to write to the freed record.
    pty_.send("late");
}

TEST_F(PtyPort, GetOverlappedResultRefusesARecordThisDeviceNeverUsed)
{
    Record record;
    DWORD bytes = 0;
    // The blocking form matters here. No operation was started on this record, so nothing would
    // ever signal its event, and the call has to refuse it instead of sleeping.
    Outcome outcome = overlapped_result(port_, record, bytes, TRUE);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error, ERROR_INVALID_PARAMETER);
}

// ---- transfers ----------------------------------------------------------------------------------

TEST_F(PtyPort, AReadOfWhatIsQueuedCompletesAtOnce)
{
    // The bytes include a line feed, a zero and an ff, which a terminal might translate or mark;
    // all must come through unchanged. The length is given because of the zero byte.
    send_and_wait(std::string("\x41\x0A\x00\xFF", 4));
    Record record;
    unsigned char buffer[8] = {};
    DWORD done = 99;
    ASSERT_TRUE(ReadFile(port_, buffer, 4, &done, &record.ov)) << GetLastError();
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(record.ov.InternalHigh, 4u);
    EXPECT_TRUE(record.signalled());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("\x41\x0A\x00\xFF", 4));
    DWORD bytes = 0;
    EXPECT_TRUE(overlapped_result(port_, record, bytes, FALSE).result);
    EXPECT_EQ(bytes, 4u);
}

// A record whose reads were served from the queue goes pending like any other once the queue is
// short: its event reset, its status pending, until the bytes come.
TEST_F(PtyPort, AReadAfterReadsFromTheQueueGoesPendingWithItsEventReset)
{
    Watchdog watchdog("a pending read after reads from the queue");
    send_and_wait("ab");
    Record record;
    char buffer[2] = {};
    DWORD done = 0;
    for (char expected : {'a', 'b'}) {
        // The expected count is 2 before 'a' is read ('b' - 'a' + 1) and 1 before 'b'.
        ASSERT_EQ(queued(port_), static_cast<DWORD>('b' - expected + 1));
        ASSERT_TRUE(ReadFile(port_, buffer, 1, &done, &record.ov)) << GetLastError();
        EXPECT_EQ(buffer[0], expected);
        EXPECT_TRUE(record.signalled());
    }
    // The queue is now empty, so this read cannot be served at once. buffer, done and record must
    // stay valid until the result is fetched below.
    ASSERT_FALSE(ReadFile(port_, buffer, 2, &done, &record.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(record.signalled());
    EXPECT_EQ(record.status(), static_cast<ULONG_PTR>(STATUS_PENDING));
    pty_.send("cd");
    DWORD bytes = 0;
    ASSERT_TRUE(overlapped_result(port_, record, bytes, TRUE).result);
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(std::string(buffer, 2), "cd");
    EXPECT_TRUE(record.signalled());
}

TEST_F(PtyPort, AShortReadFollowsTheTimeouts)
{
    Watchdog watchdog("a read ended by its total time-out");
    // Only the total constant is set, so the time-out is 0 * 10 + 30 = 30 ms for the 10-byte read.
    // The 3 queued bytes do not fill it, and it ends as a success with a count of 3, not as an
    // error.
    COMMTIMEOUTS timeouts{0, 0, 30, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    send_and_wait("abc");
    Record record;
    char buffer[10] = {};
    DWORD done = 0;
    ASSERT_FALSE(ReadFile(port_, buffer, sizeof buffer, &done, &record.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD bytes = 0;
    Outcome outcome = overlapped_result(port_, record, bytes, TRUE);
    EXPECT_TRUE(outcome.result) << outcome.error;
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(PtyPort, APendingReadTakesBytesAsTheyArrive)
{
    Watchdog watchdog("a pending read filled later");
    Record record;
    char buffer[4] = {};
    DWORD done = 0;
    ASSERT_FALSE(ReadFile(port_, buffer, 4, &done, &record.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    pty_.send("wxyz");
    DWORD bytes = 0;
    ASSERT_TRUE(overlapped_result(port_, record, bytes, TRUE).result);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::string(buffer, 4), "wxyz");
}

TEST_F(PtyPort, ASecondReadWhileOneIsPendingIsRefusedAndTheFirstKeepsItsBytes)
{
    Watchdog watchdog("a pending read beside a refused one");
    Record first;
    Record second;
    char buffer1[2] = {}, buffer2[2] = {};
    DWORD done = 0;
    ASSERT_FALSE(ReadFile(port_, buffer1, 2, &done, &first.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // The refused read must not take any bytes either: "ok" has to end up in buffer1 in full.
    EXPECT_FALSE(ReadFile(port_, buffer2, 2, &done, &second.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    pty_.send("ok");
    DWORD bytes = 0;
    ASSERT_TRUE(overlapped_result(port_, first, bytes, TRUE).result);
    EXPECT_EQ(std::string(buffer1, 2), "ok");
}

TEST_F(PtyPort, TheImmediateTimeoutsReturnWhatIsThereEvenNothing)
{
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &immediate));
    Record record;
    char buffer[4];
    // The start value 99 shows that a read which finds nothing still writes its count, and that it
    // succeeds with 0 bytes.
    DWORD done = 99;
    EXPECT_TRUE(ReadFile(port_, buffer, 4, &done, &record.ov));
    EXPECT_EQ(done, 0u);
}

TEST_F(PtyPort, PurgeAbortsAPendingRead)
{
    Watchdog watchdog("a read aborted by PurgeComm");
    Record record;
    char buffer[4];
    DWORD done = 0;
    ASSERT_FALSE(ReadFile(port_, buffer, 4, &done, &record.ov));
    // PURGE_RXABORT ends the read operation itself, whereas PURGE_RXCLEAR discards queued bytes.
    // An aborted read fails with ERROR_OPERATION_ABORTED, unlike a wait ended by SetCommMask,
    // which succeeds.
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT));
    DWORD bytes = 0;
    Outcome outcome = overlapped_result(port_, record, bytes, TRUE);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error, ERROR_OPERATION_ABORTED);
}

TEST_F(PtyPort, WrittenBytesReachTheOtherSide)
{
    Record record;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(port_, "hello", 5, &done, &record.ov)) << GetLastError();
    EXPECT_EQ(done, 5u);
    auto got = pty_.receive(5, std::chrono::seconds(5));
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
}

// ---- hang-up ------------------------------------------------------------------------------------

TEST_F(PtyPort, AHangUpEndsTheWaitOnceAndReArmedWaitsThenBlockInsteadOfSpinning)
{
    Watchdog watchdog("the hang-up sequence");
    Record record;
    DWORD mask = 0;
    ASSERT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
    pty_.hang_up();
    DWORD bytes = 0;
    Outcome ended = overlapped_result(port_, record, bytes, TRUE);
    EXPECT_FALSE(ended.result);
    // The exact error code is left open. What matters is that it is a final failure and not one of
    // the two codes that mean the wait is still in flight.
    EXPECT_NE(ended.error, ERROR_IO_PENDING);
    EXPECT_NE(ended.error, ERROR_IO_INCOMPLETE);
    EXPECT_EQ(mask, 0u);

    // The receiver's pattern: clear errors, re-arm, wait. Each re-armed wait stays pending and
    // only another thread's SetEvent gets the waiter out.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(queued(port_), 0u);
        Outcome armed = wait_event(port_, mask, record);
        ASSERT_FALSE(armed.result);
        ASSERT_EQ(armed.error, ERROR_IO_PENDING) << "round " << round;
        EXPECT_EQ(overlapped_result(port_, record, bytes, FALSE).error, ERROR_IO_INCOMPLETE);
        std::thread stopper([&] { SetEvent(record.ov.hEvent); });
        EXPECT_EQ(overlapped_result(port_, record, bytes, TRUE).error, ERROR_IO_INCOMPLETE);
        stopper.join();
        ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));  // ends the armed wait, as the receiver's next start does
        // The armed wait has now completed, so the same record can be used again. Were it still
        // pending, the next round's wait_event would be refused as a second wait.
        EXPECT_TRUE(overlapped_result(port_, record, bytes, TRUE).result);
    }
    char buffer[1];
    DWORD done = 0;
    Record read_record;
    // Unlike a wait, a read after the hang-up must not go pending: it fails at once.
    EXPECT_FALSE(ReadFile(port_, buffer, 1, &done, &read_record.ov));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
}

TEST_F(PtyPort, AHangUpWithNoWaitArmedFailsTheNextWaitOnce)
{
    Watchdog watchdog("hang-up before arming");
    pty_.hang_up();
    EXPECT_EQ(queued(port_), 0u);
    Record record;
    DWORD mask = 0;
    Outcome first = wait_event(port_, mask, record);
    DWORD bytes = 0;
    // The hang-up may or may not have been noticed when the wait is armed. The failure can
    // therefore come from the call itself or from a wait that first goes pending, and both ways
    // end up in first.
    if (first.result == FALSE && first.error == ERROR_IO_PENDING)
        first = overlapped_result(port_, record, bytes, TRUE);
    EXPECT_FALSE(first.result);
    EXPECT_NE(first.error, ERROR_IO_INCOMPLETE);
    // The hang-up is told once. The next wait goes pending, so a loop that keeps re-arming sleeps
    // instead of spinning on errors.
    Outcome second = wait_event(port_, mask, record);
    EXPECT_EQ(second.error, ERROR_IO_PENDING);
    // The record must outlive its pending wait: close first.
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
}

// ---- thread names -------------------------------------------------------------------------------

std::string name_of_this_thread()
{
    // Linux limits a thread name to 15 characters and a terminating zero, so 16 bytes hold any
    // name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A thread that waits for the port's characters shows as "receiver" in top -H, perf and gdb; a
// thread that has a name of its own keeps it, and so does the main thread.
TEST_F(PtyPort, AThreadThatWaitsForCharactersIsNamedReceiverUnlessItHasAName)
{
    Watchdog watchdog("waits armed from named and unnamed threads");
    struct Case {
        const char* own_name;  // nullptr: the name it inherited from the main thread
        const char* expected;
    };
    for (const Case& c : {Case{nullptr, "receiver"}, Case{"collector", "collector"}}) {
        SCOPED_TRACE(c.expected);
        std::string name;
        std::thread waiter([&] {
            if (c.own_name)
                pthread_setname_np(pthread_self(), c.own_name);
            Record record;
            DWORD mask = 0;
            if (!wait_event(port_, mask, record).result)
                SetCommMask(port_, EV_RXCHAR);  // ends the pending wait before the record goes
            // The thread reads its own name before it ends. The test looks at the string only
            // after the join, so it needs no lock.
            name = name_of_this_thread();
        });
        waiter.join();
        EXPECT_EQ(name, c.expected);
    }
    // The name is taken before the wait is armed, so the comparison below shows whether arming
    // changed it.
    const std::string main_name = name_of_this_thread();
    Record record;
    DWORD mask = 0;
    if (!wait_event(port_, mask, record).result)
        SetCommMask(port_, EV_RXCHAR);
    EXPECT_EQ(name_of_this_thread(), main_name);
}

}  // namespace
