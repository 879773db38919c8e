// The transfer and event primitives on an open port: reads that never ask for more than is
// waiting, the error words they leave, the overlapped wait and how another thread wakes it.
#include <gtest/gtest.h>

#include <future>

#include "connection_fixture.h"
#include "test_support/watchdog.h"

namespace connection_test {
namespace {

using namespace std::chrono_literals;

// Put into the dialog's error words before a call: finding it there afterwards shows that the call
// stored nothing.
constexpr DWORD kUntouchedWord = 0xC0FFEE;
// Fills the read buffers beforehand. It occurs in none of the data sent, so a byte written past
// the result stands out.
constexpr std::uint8_t kFill = 0xEE;

// ---- reads and writes on a real terminal ----------------------------------------------------------

struct ReadCase {
    const char* name;
    Bytes waiting;
    int count;
    // The number of bytes taken, or -1 when nothing waits or the count is not positive.
    int result;
    // What must stand at the front of the buffer; its size also fixes how much has to stay queued.
    Bytes read;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of the struct.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadData : public PtyPortTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadData, TakesAtMostWhatIsWaitingAndNeverMoreThanAsked)
{
    const ReadCase& c = GetParam();
    OpenPty();
    if (!c.waiting.empty())
        SendAndAwait(c.waiting);
    // Set after the open and the send, so that a code left by either cannot be taken for one left
    // by the read.
    dialog_.m_dwLastError = kUntouchedWord;
    // Longer than the largest count asked for, 10, so a read that overshoots a little still lands
    // inside and is seen.
    Bytes buffer(16, kFill);

    EXPECT_EQ(dialog_.ReadData(buffer.data(), c.count), c.result);

    // The whole buffer is compared, not just the result: for TwoOfThree it must hold 'a', 'b' and
    // then fourteen fill bytes.
    Bytes expected = c.read;
    expected.resize(buffer.size(), kFill);
    EXPECT_EQ(buffer, expected);
    // A refused count takes nothing: NoneOfThree leaves all 3 bytes queued, while TwoOfThree
    // leaves 3 - 2 = 1.
    EXPECT_EQ(dialog_.BytesInQueue(), c.waiting.size() - c.read.size());
    // Reads of waiting bytes complete at once: no code to note.
    EXPECT_EQ(dialog_.m_dwLastError, kUntouchedWord);
}

// The negative counts guard the signed comparison: as an unsigned number -1 is 4294967295, which
// would be cut down to the three waiting bytes instead of being refused.
INSTANTIATE_TEST_SUITE_P(Cases, ReadData,
                         testing::Values(ReadCase{"OneFromNothing", {}, 1, -1, {}},
                                         ReadCase{"NoneFromNothing", {}, 0, -1, {}},
                                         ReadCase{"NoneOfThree", {'a', 'b', 'c'}, 0, -1, {}},
                                         ReadCase{"NegativeCount", {'a', 'b', 'c'}, -1, -1, {}},
                                         ReadCase{"MostNegativeCount", {'a', 'b', 'c'}, INT_MIN, -1, {}},
                                         ReadCase{"TenOfThree", {'a', 'b', 'c'}, 10, 3, {'a', 'b', 'c'}},
                                         ReadCase{"TwoOfThree", {'a', 'b', 'c'}, 2, 2, {'a', 'b'}},
                                         ReadCase{"ZeroAndAllOnes", {0x00, 0xFF}, 2, 2, {0x00, 0xFF}}),
                         [](const testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

struct ByteCase {
    const char* name;
    Bytes waiting;
    // One entry per call, so its length also sets how many calls are made; the closing -1 shows
    // that the queue ran dry exactly there.
    std::vector<int> results;
};

void PrintTo(const ByteCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadByte : public PtyPortTest, public testing::WithParamInterface<ByteCase> {};

TEST_P(ReadByte, GivesEachByteAsZeroTo255AndMinusOneWhenNoneWaits)
{
    OpenPty();
    if (!GetParam().waiting.empty())
        SendAndAwait(GetParam().waiting);
    std::vector<int> results;
    for (std::size_t i = 0; i < GetParam().results.size(); ++i)
        results.push_back(dialog_.ReadByte());
    EXPECT_EQ(results, GetParam().results);
}

// 0xFF has to come back as 255: sign-extended it would be -1 and look like an empty queue.
// Likewise 0x00 is a byte, not the absence of one.
INSTANTIATE_TEST_SUITE_P(Cases, ReadByte,
                         testing::Values(ByteCase{"Nothing", {}, {-1, -1}}, ByteCase{"Zero", {0x00}, {0, -1}},
                                         ByteCase{"AllOnes", {0xFF}, {255, -1}},
                                         ByteCase{"InOrder", {0x41, 0x0A, 0x80}, {0x41, 0x0A, 0x80, -1}}),
                         [](const testing::TestParamInfo<ByteCase>& p) { return std::string(p.param.name); });

TEST_F(PtyPortTest, WriteDataSendsEveryByteUnchanged)
{
    OpenPty();
    // All 256 values, because terminal processing can act on or rewrite control bytes, for
    // instance by turning a newline into carriage return and newline.
    Bytes every(256);
    for (int i = 0; i < 256; ++i)
        every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (const Bytes& bytes : {Bytes{'h', 'i', '\n'}, every}) {
        dialog_.WriteData(bytes.data(), static_cast<int>(bytes.size()));
        // Asks for one byte more than was sent, 4 for the first text, so that a surplus byte
        // spoils the comparison.
        EXPECT_EQ(pty_.receive(bytes.size() + 1, 2s), bytes);
    }
}

// ---- the error words, the wait and its wake-up on the fake device -------------------------------

TEST_F(FakePortTest, OnlyTheTransfersKeepTheLineErrors)
{
    OpenFake();
    struct Case {
        const char* name;
        void (*call)(CTellvaneDlg&);
        DWORD errors;
    } cases[] = {
        {"BytesInQueue", [](CTellvaneDlg& d) { d.BytesInQueue(); }, kUntouchedWord},
        {"ReadByte", [](CTellvaneDlg& d) { d.ReadByte(); }, CE_FRAME | CE_OVERRUN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Added afresh in each round, since a status query clears the errors it reports. No data
        // waits, so ReadByte has to keep them even when it finds nothing to read.
        device_.add_line_errors(CE_FRAME | CE_OVERRUN);
        dialog_.m_dwErrors = kUntouchedWord;
        c.call(dialog_);
        EXPECT_EQ(dialog_.m_dwErrors, c.errors);
    }
}

TEST_F(FakePortTest, AFailingStatusQueryCountsAsAnEmptyQueue)
{
    OpenFake();
    device_.inject(std::string("abc"));
    // The failure must outlast the first query, as each of the three calls below depends on the
    // count.
    device_.fail(Operation::ClearCommError, ERROR_GEN_FAILURE, 0, -1);
    Bytes buffer(4, kFill);

    EXPECT_EQ(dialog_.BytesInQueue(), 0u);
    EXPECT_EQ(dialog_.ReadData(buffer.data(), 3), -1);
    EXPECT_EQ(dialog_.ReadByte(), -1);

    EXPECT_EQ(Count(Operation::ReadFile), 0) << "a read was made although no count was known";
    EXPECT_EQ(buffer, Bytes(4, kFill));
    // Asked of the device itself, because the dialog's own count goes through the failing query.
    // All three bytes are still there.
    EXPECT_EQ(device_.input_queued(), 3u);
}

TEST_F(FakePortTest, AReadThatFailsAtOnceGivesZeroAndNotesTheCode)
{
    OpenFake();
    device_.inject(std::string("a"));
    device_.fail(Operation::ReadFile, ERROR_GEN_FAILURE);
    // Zero is also what a real 0x00 byte gives; only the noted code tells the two apart. The -1
    // stays reserved for an empty queue.
    EXPECT_EQ(dialog_.ReadByte(), 0);
    EXPECT_EQ(dialog_.m_dwLastError, ERROR_GEN_FAILURE);
}

TEST_F(FakePortTest, APendingWaitIsOnlyLookedAtWithoutWaiting)
{
    OpenFake();
    // A wait left pending counts as armed: the result is TRUE, with ERROR_IO_PENDING noted and no
    // event in the mask yet.
    EXPECT_TRUE(dialog_.WaitForCommEvent());
    EXPECT_EQ(dialog_.m_dwLastError, ERROR_IO_PENDING);
    EXPECT_EQ(dialog_.m_dwEventMask, 0u);
    // Drops the calls made by opening and arming, so that the record below holds only what the
    // looks themselves cause.
    device_.clear_record();

    EXPECT_EQ(dialog_.CheckCommEvent(FALSE), 0u);
    EXPECT_EQ(dialog_.CheckCommEvent(FALSE), 0u);

    EXPECT_TRUE(device_.calls().empty()) << "a pending wait was answered with a status query or a re-arm";
}

TEST_F(FakePortTest, AnEndedWaitGivesItsMaskUntilTheNextWaitIsArmed)
{
    OpenFake();
    dialog_.WaitForCommEvent();
    device_.inject(std::string("q"));
    {
        // TRUE lets the look block with no limit of its own, so the watchdog bounds it; the inner
        // scope ends the watch with the call.
        test_support::Watchdog watchdog("the receive event", 10s);
        EXPECT_EQ(dialog_.CheckCommEvent(TRUE), EV_RXCHAR);
    }
    EXPECT_EQ(dialog_.CheckCommEvent(FALSE), EV_RXCHAR);
    EXPECT_EQ(dialog_.ReadByte(), 'q');
    EXPECT_EQ(dialog_.CheckCommEvent(TRUE), EV_RXCHAR) << "taking the byte changed the ended wait's mask";

    // The byte is already taken, so the new wait has nothing to report and the old mask must not
    // shine through.
    EXPECT_TRUE(dialog_.WaitForCommEvent());
    EXPECT_EQ(dialog_.m_dwEventMask, 0u);
    EXPECT_EQ(dialog_.CheckCommEvent(FALSE), 0u);
    // One wait armed at the start and one just now: none of the looks in between armed another.
    EXPECT_EQ(Count(Operation::WaitCommEvent), 2);
}

TEST_F(FakePortTest, AWaitWokenByAnotherThreadGivesZeroAndStaysArmed)
{
    OpenFake();
    dialog_.WaitForCommEvent();
    device_.clear_record();

    auto blocked = std::async(std::launch::async, [this] { return dialog_.CheckCommEvent(TRUE); });
    // It does not matter whether the other thread is already blocked: the event stays signalled
    // until a wait sees it.
    SetEvent(dialog_.m_ovWait.hEvent);
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready) << "SetEvent did not wake the blocked wait";
    EXPECT_EQ(blocked.get(), 0u);
    EXPECT_TRUE(device_.calls().empty()) << "the woken wait was re-armed or the device queried";

    // The same wait still ends with the next byte.
    ResetEvent(dialog_.m_ovWait.hEvent);
    device_.inject(std::string("z"));
    {
        test_support::Watchdog watchdog("the armed wait to end with the byte", 10s);
        EXPECT_EQ(dialog_.CheckCommEvent(TRUE), EV_RXCHAR);
    }
    // The record was cleared after arming, so zero means that the original wait delivered the
    // byte.
    EXPECT_EQ(Count(Operation::WaitCommEvent), 0);
}

TEST_F(FakePortTest, AFailedWaitClearsTheLineErrorsAndIsArmedAgain)
{
    OpenFake();
    device_.fail(Operation::WaitCommEvent, ERROR_GEN_FAILURE);
    EXPECT_FALSE(dialog_.WaitForCommEvent());
    EXPECT_EQ(dialog_.m_dwLastError, ERROR_GEN_FAILURE);
    device_.add_line_errors(CE_BREAK);
    device_.clear_record();

    // Returns although TRUE allows blocking: a failed wait has nothing to wait for, so this call
    // only clears the errors and arms the next wait.
    EXPECT_EQ(dialog_.CheckCommEvent(TRUE), 0u);

    // The order counts as well: the line errors are cleared before the new wait is armed.
    EXPECT_EQ(device_.operations(), (std::vector<Operation>{Operation::ClearCommError, Operation::WaitCommEvent}));
    EXPECT_EQ(dialog_.m_dwErrors, DWORD{CE_BREAK});
    EXPECT_EQ(device_.calls().back().error, ERROR_IO_PENDING) << "the new wait is not pending";
    EXPECT_EQ(dialog_.m_dwLastError, ERROR_GEN_FAILURE) << "the failed wait's code was not kept for the caller";
    device_.inject(std::string("r"));
    test_support::Watchdog watchdog("the re-armed wait to end with the byte", 10s);
    EXPECT_EQ(dialog_.CheckCommEvent(TRUE), EV_RXCHAR);
}

}  // namespace
}  // namespace connection_test
