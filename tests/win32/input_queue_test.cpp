// The device's own input queue: the FIFO itself, and what a caller sees through the comm calls
// when it is full, purged, or the line hangs up with bytes in it.
#include "test_support/comm_calls.h"
#include "input_queue.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "test_support/watchdog.h"
#include "win32/testing/fake_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace comm_test;
using tellvane::win32::InputQueue;
using tellvane::win32::testing::FakeDevice;
using test_support::Watchdog;

// ---- the FIFO ---------------------------------------------------------------------------------

// Puts `text` in through free_space/commit, as the device does with one read.
std::size_t put(InputQueue& queue, const std::string& text)
{
    auto space = queue.free_space();
    std::size_t count = std::min(space.size(), text.size());
    if (count)
        std::memcpy(space.data(), text.data(), count);
    queue.commit(count);
    return count;
}

std::string take(InputQueue& queue, std::size_t length)
{
    std::string out(length, '\0');
    out.resize(queue.take(reinterpret_cast<std::uint8_t*>(out.data()), length));
    return out;
}

// One step: put some text or take some bytes, and what the queue holds afterwards.
struct Step {
    const char* put;  // nullptr: take `take` bytes instead
    std::size_t take;
    std::string taken;  // what the take gave
    std::size_t size;
    std::size_t room;
};

struct FifoCase {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
};

void PrintTo(const FifoCase& c, std::ostream* os)
{
    *os << c.name;
}

class Fifo : public testing::TestWithParam<FifoCase> {};

TEST_P(Fifo, KeepsOrderAndNeverHoldsMoreThanItsCapacity)
{
    InputQueue queue(GetParam().capacity);
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        if (step.put)
            put(queue, step.put);
        else
            EXPECT_EQ(take(queue, step.take), step.taken);
        EXPECT_EQ(queue.size(), step.size);
        EXPECT_EQ(queue.room(), step.room);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fifo,
    testing::Values(
        FifoCase{"TakesOldestFirst", 16, {{"abc", 0, "", 3, 13}, {nullptr, 2, "ab", 1, 15}, {nullptr, 5, "c", 0, 16}}},
        FifoCase{"StopsAtCapacity", 16, {{"0123456789abcdefXYZ", 0, "", 16, 0}, {"more", 0, "", 16, 0}}},
        // Space behind the live bytes is reclaimed without reordering them.
        FifoCase{"ReusesTheFrontAfterPartialTakes",
                 16,
                 {{"0123456789abcdef", 0, "", 16, 0},
                  {nullptr, 10, "0123456789", 6, 10},
                  {"ghijklmnop", 0, "", 16, 0},
                  {nullptr, 16, "abcdefghijklmnop", 0, 16}}},
        FifoCase{"SizesBelowTheSmallestAreRaised", 1, {{"0123456789abcdefXYZ", 0, "", 16, 0}}},
        FifoCase{"EmptyTakeGivesNothing", 16, {{nullptr, 4, "", 0, 16}}}),
    [](const testing::TestParamInfo<FifoCase>& p) { return std::string(p.param.name); });

TEST(FifoResize, KeepsQueuedBytesEvenBeyondTheNewCapacity)
{
    InputQueue queue(64);
    put(queue, std::string(40, 'x') + "tail");
    queue.resize(16);
    EXPECT_EQ(queue.capacity(), 16u);
    EXPECT_EQ(queue.size(), 44u);
    EXPECT_EQ(queue.room(), 0u) << "a queue over its capacity takes nothing more";
    EXPECT_EQ(take(queue, 40), std::string(40, 'x'));
    EXPECT_EQ(take(queue, 10), "tail");
    EXPECT_EQ(queue.room(), 16u);

    queue.resize(~std::size_t{0});
    EXPECT_EQ(queue.capacity(), InputQueue::kLargest) << "a huge request is not an allocation order";
}

// ---- through the comm calls -----------------------------------------------------------------------

// Reads at most what the queue reports, as the program does, so the read completes at once.
std::string read_queued(HANDLE port, DWORD length)
{
    length = std::min(length, queued(port));
    Record record;
    std::string buffer(length, '\0');
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(port, buffer.data(), length, &done, &record.ov)) << GetLastError();
    buffer.resize(done);
    return buffer;
}

class FakeQueue : public testing::Test {
protected:
    void SetUp() override
    {
        port_ = open_port("COM3");
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
        ASSERT_TRUE(SetupComm(port_, 16, 16));
    }
    void TearDown() override
    {
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
    }

    // Before any record with a wait in flight goes out of scope.
    void close_port()
    {
        CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }

    // Arms a wait, which moves the line's bytes into the queue, and checks that it completed.
    void wait_for_input()
    {
        Watchdog watchdog("EV_RXCHAR on the fake");
        Record record;
        DWORD mask = 0, bytes = 0;
        Outcome armed = wait_event(port_, mask, record);
        if (!armed.result) {
            ASSERT_EQ(armed.error, ERROR_IO_PENDING);
            ASSERT_TRUE(overlapped_result(port_, record, bytes, TRUE).result);
        }
        ASSERT_EQ(mask, EV_RXCHAR);
    }

    FakeDevice fake_{"COM3"};
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(FakeQueue, AFullQueueStopsTakingAndTheLineKeepsTheRest)
{
    std::string line;
    for (int i = 0; i < 50; ++i)
        line += static_cast<char>('A' + i % 26);
    fake_.inject(line);
    wait_for_input();
    EXPECT_EQ(queued(port_), 16u) << "the queue holds what SetupComm asked for";
    EXPECT_EQ(fake_.input_queued(), 34u) << "the rest stays on the line, not dropped";

    std::string got;
    while (got.size() < line.size()) {
        std::string part = read_queued(port_, 7);
        ASSERT_FALSE(part.empty()) << "bytes went missing after " << got.size();
        got += part;
    }
    EXPECT_EQ(got, line);
    EXPECT_EQ(queued(port_), 0u);
}

TEST_F(FakeQueue, PurgeEmptiesTheQueueAsWellAsTheLine)
{
    fake_.inject("old bytes");
    wait_for_input();
    ASSERT_EQ(queued(port_), 9u);
    ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
    EXPECT_EQ(queued(port_), 0u);
    fake_.inject("new");
    wait_for_input();
    EXPECT_EQ(read_queued(port_, 16), "new");
}

TEST_F(FakeQueue, AHangUpDiscardsWhatWasQueuedAndFailsTheNextWaitOnce)
{
    Watchdog watchdog("waits after a hang-up");
    fake_.inject("lost");
    wait_for_input();
    ASSERT_EQ(queued(port_), 4u);
    fake_.hang_up();
    Record first;
    DWORD mask = 0;
    Outcome failed = wait_event(port_, mask, first);
    if (failed.error == ERROR_IO_PENDING) {
        DWORD bytes = 0;
        failed = overlapped_result(port_, first, bytes, TRUE);
    }
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.error, ERROR_BAD_COMMAND);
    EXPECT_EQ(queued(port_), 0u);
    Record second;
    EXPECT_EQ(wait_event(port_, mask, second).error, ERROR_IO_PENDING) << "later waits sleep";
    close_port();
}

// A real line: far more bytes than the queue holds come through in order, the kernel's buffer
// holding what the queue cannot.
TEST(PtyQueue, MoreThanTheQueueHoldsArrivesCompleteAndInOrder)
{
    Watchdog watchdog("a stream larger than the queue", std::chrono::seconds(30));
    test_support::PortDir dir;
    test_support::PtyPair pty;
    dir.link(6, pty.slave_path());
    HANDLE port = open_port("COM6");
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    ASSERT_TRUE(SetupComm(port, 16, 16));

    std::vector<std::uint8_t> sent(3000);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::jthread sender([&] { pty.send(sent); });

    // The program's loop: wait, then take one byte at a time while the queue reports any.
    std::vector<std::uint8_t> got;
    Record wait, read;
    // Declared after the records, so the port is closed before they go, also on an early return.
    std::unique_ptr<void, BOOL (*)(HANDLE)> closer(port, CloseHandle);
    while (got.size() < sent.size()) {
        DWORD mask = 0, bytes = 0;
        if (!WaitCommEvent(port, &mask, &wait.ov)) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            ASSERT_TRUE(GetOverlappedResult(port, &wait.ov, &bytes, TRUE)) << GetLastError();
        }
        ASSERT_EQ(mask, EV_RXCHAR);
        for (DWORD in_queue = queued(port); in_queue > 0; in_queue = queued(port)) {
            ASSERT_LE(in_queue, 16u);
            std::uint8_t byte = 0;
            DWORD done = 0;
            ASSERT_TRUE(ReadFile(port, &byte, 1, &done, &read.ov)) << GetLastError();
            ASSERT_EQ(done, 1u);
            got.push_back(byte);
        }
    }
    EXPECT_EQ(got, sent);
}

}  // namespace
