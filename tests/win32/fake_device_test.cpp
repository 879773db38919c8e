// The fake device: failure switches, the record of calls, injected bytes and hang-up, all through
// the same overlapped rules as a real port.
#include "test_support/comm_calls.h"
#include "test_support/watchdog.h"
#include "win32/testing/fake_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace comm_test;
using tellvane::win32::testing::Call;
using tellvane::win32::testing::FakeDevice;
using tellvane::win32::testing::Operation;
using tellvane::win32::testing::operation_name;

// Drives a fake serial port through the Win32 comm calls and checks both what the caller sees and
// what the fake recorded. The fixture holds the fake as a member, so it exists before SetUp opens
// the port and is destroyed only after TearDown has closed it. Tests script the device through
// fake_ (failures, bytes, line errors, hang-up) and act on it through port_, then compare results,
// last error and overlapped record. The open in SetUp is recorded too, so a fixture test's list of
// operations begins with CreateFileA. A test that closes the port itself must reset port_.
class FakePort : public testing::Test {
protected:
    void SetUp() override
    {
        port_ = open_port("COM3");
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp failed, so the handle may never have been
        // valid.
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
    }

    FakeDevice fake_{"COM3"};
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

// The test runs `call` twice, so it must be repeatable. It must make `operation` its last comm
// call and return that call's result, because the test looks at the newest record only.
struct SwitchCase {
    Operation operation;
    std::function<BOOL(HANDLE)> call;
};

class FailureSwitches : public FakePort, public testing::WithParamInterface<SwitchCase> {};

TEST_P(FailureSwitches, MakeOneCallFailWithTheChosenErrorAndRecordIt)
{
    const SwitchCase& c = GetParam();
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    fake_.fail(c.operation, ERROR_GEN_FAILURE);
    // Cleared so that the error checked below can only come from the call that was made to fail.
    SetLastError(0);
    EXPECT_FALSE(c.call(port_)) << operation_name(c.operation);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    Call last = fake_.calls().back();
    EXPECT_EQ(last.operation, c.operation);
    EXPECT_FALSE(last.succeeded);
    EXPECT_EQ(last.error, ERROR_GEN_FAILURE);

    // An overlapped call that was accepted may return FALSE with ERROR_IO_PENDING, as
    // WaitCommEvent does with no input, so that counts as working again.
    BOOL again = c.call(port_);
    EXPECT_TRUE(again || GetLastError() == ERROR_IO_PENDING) << "the switch fails one call only";
}

// These have static storage because an accepted wait can still be pending when its lambda returns.
// The record and the mask must stay valid until TearDown closes the port, which locals of the
// lambda would not.
Record g_record;
DWORD g_mask;
char g_buffer[4];

INSTANTIATE_TEST_SUITE_P(
    Fake, FailureSwitches,
    testing::Values(SwitchCase{Operation::SetCommMask, [](HANDLE p) { return SetCommMask(p, EV_RXCHAR); }},
                    SwitchCase{Operation::GetCommState,
                               [](HANDLE p) {
                                   DCB d{};
                                   return GetCommState(p, &d);
                               }},
                    SwitchCase{Operation::SetCommState,
                               [](HANDLE p) {
                                   DCB d{};
                                   // Starts from the port's current settings, so the second,
                                   // unswitched SetCommState gets a usable DCB. The switch is set
                                   // for SetCommState alone and does not touch this query.
                                   GetCommState(p, &d);
                                   return SetCommState(p, &d);
                               }},
                    SwitchCase{Operation::GetCommTimeouts,
                               [](HANDLE p) {
                                   COMMTIMEOUTS tm{};
                                   return GetCommTimeouts(p, &tm);
                               }},
                    SwitchCase{Operation::SetCommTimeouts,
                               [](HANDLE p) {
                                   COMMTIMEOUTS tm{100, 2, 5, 0, 0};
                                   return SetCommTimeouts(p, &tm);
                               }},
                    SwitchCase{Operation::ClearCommError,
                               [](HANDLE p) {
                                   DWORD e;
                                   COMSTAT s;
                                   return ClearCommError(p, &e, &s);
                               }},
                    SwitchCase{Operation::PurgeComm, [](HANDLE p) { return PurgeComm(p, 0x0F); }},
                    SwitchCase{Operation::SetupComm, [](HANDLE p) { return SetupComm(p, 8192, 8192); }},
                    SwitchCase{Operation::WriteFile,
                               [](HANDLE p) {
                                   DWORD n;
                                   return WriteFile(p, "x", 1, &n, &g_record.ov);
                               }},
                    SwitchCase{Operation::ReadFile,
                               [](HANDLE p) {
                                   // An interval of MAXDWORD with both read totals zero makes
                                   // ReadFile return at once with whatever is queued, even
                                   // nothing. The second call therefore leaves no read waiting on
                                   // g_buffer.
                                   COMMTIMEOUTS tm{MAXDWORD, 0, 0, 0, 0};
                                   SetCommTimeouts(p, &tm);
                                   DWORD n;
                                   return ReadFile(p, g_buffer, 1, &n, &g_record.ov);
                               }},
                    SwitchCase{Operation::WaitCommEvent,
                               [](HANDLE p) {
                                   SetCommMask(p, EV_RXCHAR);  // ends a wait left armed by the first call
                                   return WaitCommEvent(p, &g_mask, &g_record.ov);
                               }}),
    [](const testing::TestParamInfo<SwitchCase>& param_info) {
        // The operation name becomes the test's suffix. Suffixes must be unique within the suite,
        // so an operation can have one case only.
        return std::string(operation_name(param_info.param.operation));
    });

TEST_F(FakePort, AnOverlappedCallFailingAtOnceCarriesItsErrorAndSignalsNothing)
{
    Record record;
    // The event is set and the status made pending beforehand, so the checks below show that the
    // failing call itself reset the event and replaced the status.
    SetEvent(record.ov.hEvent);
    record.ov.Internal = STATUS_PENDING;
    fake_.fail(Operation::WriteFile, ERROR_GEN_FAILURE);
    // A nonzero start value proves that the failing call wrote the zero count.
    DWORD done = 7;
    EXPECT_FALSE(WriteFile(port_, "x", 1, &done, &record.ov));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(done, 0u);
    EXPECT_NE(record.status(), STATUS_PENDING);
    EXPECT_FALSE(record.signalled());
    DWORD bytes = 0;
    // The same error must also be readable later from the record, without waiting, as a caller
    // polling the result would see it.
    Outcome outcome = overlapped_result(port_, record, bytes, FALSE);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error, ERROR_GEN_FAILURE);
}

TEST(FakeOpen, CreateFileSwitchAndOneOpenerAtATime)
{
    // The fake is named with the device prefix and opened below without it: both spellings mean
    // the same port.
    FakeDevice fake("\\\\.\\COM4");
    fake.fail(Operation::CreateFileA, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open_port("COM4"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE port = open_port("COM4");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fake.is_open());
    // The prefixed spelling must hit the same open port, so a second opener is refused while the
    // first handle lives.
    EXPECT_EQ(open_port("\\\\.\\COM4"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_FALSE(fake.is_open());
    auto ops = fake.operations();
    // Failed opens are recorded as well: the switched failure, the successful open and the refused
    // second one give three CreateFileA entries before the close.
    std::vector<Operation> expected = {Operation::CreateFileA, Operation::CreateFileA, Operation::CreateFileA,
                                       Operation::CloseHandle};
    EXPECT_EQ(ops, expected);
}

TEST(FakeOpen, NamesAreCheckedAndUnique)
{
    EXPECT_THROW(FakeDevice("COM0"), std::invalid_argument);
    EXPECT_THROW(FakeDevice("ttyS0"), std::invalid_argument);
    FakeDevice first("COM9");
    // Names are compared without regard to case, so "com9" collides with "COM9" for as long as
    // `first` exists.
    EXPECT_THROW(FakeDevice("com9"), std::logic_error);
}

TEST(FakeEvents, CreateEventCanBeMadeToFailAfterSomeCalls)
{
    // With these counts the first creation succeeds, the second fails with the chosen error and
    // the third succeeds again.
    tellvane::win32::testing::fail_create_event(ERROR_NOT_ENOUGH_MEMORY, 1, 1);
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Read before the third creation, which could change the last error.
    DWORD error = GetLastError();
    HANDLE third = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The switch is set by a free function and belongs to no fake, so it is cleared by hand,
    // before any check, to keep it out of later tests.
    tellvane::win32::testing::clear_create_event_failure();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NE(third, nullptr);
    CloseHandle(first);
    CloseHandle(third);
}

TEST_F(FakePort, RecordsWhatWasWrittenToIt)
{
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    EXPECT_EQ(dcb.BaudRate, CBR_9600);
    dcb.BaudRate = CBR_115200;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    // The third field is ReadTotalTimeoutConstant, which is where the 5 checked below comes from.
    COMMTIMEOUTS timeouts{100, 2, 5, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &timeouts));
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    ASSERT_TRUE(PurgeComm(port_, 0x0F));
    // Two different sizes, so that the recorded pair also shows which is the input size and which
    // the output size.
    ASSERT_TRUE(SetupComm(port_, 8192, 4096));
    Record record;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(port_, "ab", 2, &done, &record.ov));

    ASSERT_EQ(fake_.states_set().size(), 1u);
    EXPECT_EQ(fake_.states_set()[0].BaudRate, CBR_115200);
    ASSERT_EQ(fake_.timeouts_set().size(), 1u);
    EXPECT_EQ(fake_.timeouts_set()[0].ReadTotalTimeoutConstant, 5u);
    EXPECT_EQ(fake_.masks_set(), std::vector<DWORD>{EV_RXCHAR});
    EXPECT_EQ(fake_.purges(), std::vector<DWORD>{0x0F});
    EXPECT_EQ(fake_.setups(), (std::vector<std::pair<DWORD, DWORD>>{{8192, 4096}}));
    EXPECT_EQ(fake_.written(), (std::vector<std::uint8_t>{'a', 'b'}));
    // Queries such as GetCommState appear in the list of operations, although they add nothing to
    // the lists of values set.
    std::vector<Operation> expected = {Operation::CreateFileA,     Operation::GetCommState, Operation::SetCommState,
                                       Operation::SetCommTimeouts, Operation::SetCommMask,  Operation::PurgeComm,
                                       Operation::SetupComm,       Operation::WriteFile};
    EXPECT_EQ(fake_.operations(), expected);
}

TEST_F(FakePort, InjectedBytesWakeAWaitAndCanBeRead)
{
    test_support::Watchdog watchdog("a fake wait woken by injected bytes");
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    Record record;
    DWORD mask = 0;
    // Nothing has been injected yet, so the wait must stay pending. `mask` and `record` are filled
    // in later, when the bytes arrive, and have to live until then.
    ASSERT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
    // The length is given explicitly because the last byte is zero and would otherwise end the
    // string after two bytes.
    std::thread line([&] { fake_.inject(std::string("\x41\x0A\x00", 3)); });
    DWORD bytes = 0;
    ASSERT_TRUE(overlapped_result(port_, record, bytes, TRUE).result);
    line.join();
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_EQ(queued(port_), 3u);
    Record read_record;
    unsigned char buffer[3];
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(port_, buffer, 3, &done, &read_record.ov));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(buffer[2], 0x00);
    EXPECT_EQ(fake_.input_queued(), 0u);
}

TEST_F(FakePort, LineErrorsAreReportedOnceAndAFailedQueryLeavesTheStatusAlone)
{
    fake_.add_line_errors(CE_FRAME | CE_OVERRUN);
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN);
    // Reading the errors clears them: the first query returned both flags, so this one must
    // overwrite `errors` with zero.
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, 0u);

    fake_.inject("zz");
    COMSTAT untouched{};
    // A successful query would report the two injected bytes here, so a remaining 77 shows that
    // the failing call did not write the structure.
    untouched.cbInQue = 77;
    fake_.fail(Operation::ClearCommError, ERROR_GEN_FAILURE);
    EXPECT_FALSE(ClearCommError(port_, &errors, &untouched));
    EXPECT_EQ(untouched.cbInQue, 77u);
}

TEST_F(FakePort, AHangUpEndsTheWaitOnceThenWaitsStayPending)
{
    test_support::Watchdog watchdog("a fake hang-up");
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    fake_.inject("x");
    Record record;
    DWORD mask = 0;
    // A byte is already there, so this wait completes at once instead of going pending.
    ASSERT_TRUE(wait_event(port_, mask, record).result);
    fake_.hang_up();
    EXPECT_EQ(queued(port_), 0u);
    Outcome first = wait_event(port_, mask, record);
    DWORD bytes = 0;
    // The failure may be returned directly or through the pending record, and both are accepted.
    // ERROR_IO_INCOMPLETE is ruled out below because it would mean the wait had not ended at all.
    if (first.error == ERROR_IO_PENDING)
        first = overlapped_result(port_, record, bytes, TRUE);
    EXPECT_FALSE(first.result);
    EXPECT_NE(first.error, ERROR_IO_INCOMPLETE);
    EXPECT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
    // Setting the event by hand wakes the blocked call although the operation has not completed.
    // It then finds the record still pending and reports ERROR_IO_INCOMPLETE, which lets a thread
    // be released from a wait that would otherwise sleep on.
    std::thread stopper([&] { SetEvent(record.ov.hEvent); });
    EXPECT_EQ(overlapped_result(port_, record, bytes, TRUE).error, ERROR_IO_INCOMPLETE);
    stopper.join();
    // The record must outlive its pending wait: close first.
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
}

TEST_F(FakePort, CloseHandleAbortsPendingWaitWith995)
{
    test_support::Watchdog watchdog("close with a pending fake wait");
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    Record record;
    DWORD mask = 0;
    ASSERT_EQ(wait_event(port_, mask, record).error, ERROR_IO_PENDING);
    std::thread waiter([&] {
        DWORD bytes = 0;
        // Either woken by the close (the event is signalled), or started after it.
        GetOverlappedResult(port_, &record.ov, &bytes, TRUE);
    });
    ASSERT_TRUE(CloseHandle(port_));
    waiter.join();
    // Reset only after the join, because the waiter reads port_ by reference.
    port_ = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(record.signalled());
    // This status is what Win32 reports as ERROR_OPERATION_ABORTED, the 995 in the test's name.
    EXPECT_EQ(record.status(), 0xC0000120u) << "STATUS_CANCELLED";
}

}  // namespace
