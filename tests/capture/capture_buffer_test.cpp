// The capture's bounded buffer between the readers and the writer: a full buffer makes a reader
// wait and never loses a byte, a writer that takes nothing is given up after the patience, and
// closing frees a reader that waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "capture_buffer.h"
#include "test_support/watchdog.h"

namespace {

using namespace std::chrono_literals;
using tellvane::capture::CaptureBuffer;

std::vector<std::uint8_t> counting(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Everything the writer takes, in order, until the buffer is closed and empty.
std::vector<std::uint8_t> take_all(CaptureBuffer& buffer, std::chrono::milliseconds linger)
{
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> batch;
    while (buffer.take(batch, linger))
        all.insert(all.end(), batch.begin(), batch.end());
    return all;
}

// Readers put far more than the buffer holds, in pieces of every size, while the writer takes;
// a writer that lingers for an hour must still be woken by readers that wait for room.
TEST(CaptureBuffer, AFullBufferMakesReadersWaitAndLosesNothing)
{
    test_support::Watchdog watchdog{"readers and a writer through a small buffer", 30s};
    struct Case {
        std::size_t capacity;
        std::size_t wake_at;
        std::chrono::milliseconds linger;
    };
    const Case cases[] = {{7, 3, 0ms}, {64, 64, 3600s}, {4096, 1024, 1ms}};
    const std::vector<std::uint8_t> sent = counting(200'000);
    for (const Case& c : cases) {
        CaptureBuffer buffer(c.capacity, c.wake_at);
        auto taken = std::async(std::launch::async, [&] { return take_all(buffer, c.linger); });
        std::size_t at = 0;
        for (std::size_t piece = 1; at < sent.size(); piece = piece % 97 + 1) {
            const std::size_t count = std::min(piece, sent.size() - at);
            ASSERT_EQ(buffer.put({sent.data() + at, count}, 3600s), count) << "capacity " << c.capacity;
            at += count;
        }
        buffer.close();
        EXPECT_EQ(taken.get(), sent) << "capacity " << c.capacity;
    }
}

// With nobody taking, a reader places what fits and waits; after the patience it is told how much
// went in, and those bytes are still there for the writer.
TEST(CaptureBuffer, AReaderGivesUpOnAWriterThatTakesNothing)
{
    test_support::Watchdog watchdog{"a reader waiting on nobody", 30s};
    CaptureBuffer buffer(16, 16);
    const std::vector<std::uint8_t> sent = counting(40);
    EXPECT_EQ(buffer.put(sent, 50ms), 16u);
    buffer.close();
    EXPECT_EQ(take_all(buffer, 0ms), std::vector<std::uint8_t>(sent.begin(), sent.begin() + 16));
}

// The program's end closes the buffer while a reader waits for room: the reader is let go at
// once, not after its patience, and what was placed is still written.
TEST(CaptureBuffer, ClosingFreesAReaderWaitingOnAFullBuffer)
{
    test_support::Watchdog watchdog{"a reader waiting when the buffer closes", 30s};
    CaptureBuffer buffer(8, 8);
    const std::vector<std::uint8_t> sent = counting(20);
    std::promise<void> waiting;
    auto placed = std::async(std::launch::async, [&] {
        std::size_t first = buffer.put({sent.data(), 8}, 3600s);
        waiting.set_value();
        return first + buffer.put({sent.data() + 8, 12}, 3600s);
    });
    waiting.get_future().wait();
    buffer.close();
    EXPECT_EQ(placed.get(), 8u);
    EXPECT_EQ(take_all(buffer, 0ms), std::vector<std::uint8_t>(sent.begin(), sent.begin() + 8));
    std::uint8_t late = 1;
    EXPECT_EQ(buffer.put({&late, 1}, 3600s), 0u) << "a closed buffer took a byte";
}

}  // namespace
