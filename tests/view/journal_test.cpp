// The hand-over between the readers and the window: it wakes an idle window once, a busy one not
// at all, and when the window falls behind, the oldest bytes go and are counted, never the newest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "line_journal.h"

namespace {

using tellvane::view::JournalBatch;
using tellvane::view::LineJournal;
using tellvane::win32::LineEvent;
using tellvane::win32::LineNews;

void receive(LineJournal& journal, const std::vector<std::uint8_t>& bytes, std::int64_t time_ns = 0)
{
    journal.line_news({.event = LineEvent::Received,
                       .line = &journal,
                       .time_ns = time_ns,
                       .data = bytes.data(),
                       .length = bytes.size()});
}

TEST(LineJournal, WakesTheWindowOnlyWhenNewsComesToAnIdleView)
{
    LineJournal journal(64, 4096);
    int wakes = 0;
    journal.set_wake([&] { ++wakes; });
    receive(journal, {1});
    receive(journal, {2});
    EXPECT_EQ(wakes, 1);
    JournalBatch batch;
    EXPECT_TRUE(journal.take(batch));
    EXPECT_EQ(batch.entries.size(), 2u);
    EXPECT_EQ(batch.bytes, (std::vector<std::uint8_t>{1, 2}));
    // The window took news and comes back by itself in a frame: nobody wakes it meanwhile.
    receive(journal, {3});
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(journal.take(batch));
    // A frame that finds nothing: the next news wakes it again.
    EXPECT_FALSE(journal.take(batch));
    receive(journal, {4});
    EXPECT_EQ(wakes, 2);
}

TEST(LineJournal, KeepsTheNewestBytesWhenTheWindowFallsBehind)
{
    LineJournal journal(64, 4096);
    std::vector<std::uint8_t> chunk(1000);
    for (int i = 0; i < 10; ++i) {
        std::fill(chunk.begin(), chunk.end(), static_cast<std::uint8_t>(i));
        receive(journal, chunk);
    }
    JournalBatch batch;
    journal.take(batch);
    EXPECT_EQ(batch.bytes_missed, 10'000u - 4096u);
    ASSERT_EQ(batch.bytes.size(), 4096u);
    EXPECT_EQ(batch.bytes.back(), 9);
    // The first chunks have no bytes left, the one cut through has its tail.
    std::uint32_t length = 0;
    EXPECT_EQ(batch.bytes_of(batch.entries[4], length), nullptr);
    EXPECT_NE(batch.bytes_of(batch.entries[5], length), nullptr);
    EXPECT_EQ(length, 1000u - (10'000u - 4096u - 5000u));
}

TEST(LineJournal, ReadsWithNoRoomForTheirNewsJoinTheNewestRead)
{
    LineJournal journal(16, 4096);
    for (int i = 0; i < 40; ++i)
        receive(journal, {static_cast<std::uint8_t>(i)}, i);
    JournalBatch batch;
    journal.take(batch);
    ASSERT_EQ(batch.entries.size(), 16u);
    EXPECT_EQ(batch.bytes_missed, 0u);
    EXPECT_EQ(batch.bytes.size(), 40u);
    EXPECT_EQ(batch.entries.back().time_ns, 15);
    EXPECT_EQ(batch.entries.back().length, 25u);
}

TEST(LineJournal, NewsOverwrittenCountsItsBytesAsMissed)
{
    LineJournal journal(16, 4096);
    const int other = 0;
    for (int i = 0; i < 40; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        journal.line_news(
            {.event = LineEvent::Received, .line = i % 2 ? &other : nullptr, .time_ns = i, .data = &byte, .length = 1});
    }
    JournalBatch batch;
    journal.take(batch);
    ASSERT_EQ(batch.entries.size(), 16u);
    EXPECT_EQ(batch.entries.front().time_ns, 24);
    EXPECT_EQ(batch.bytes_missed, 24u);
}

TEST(LineJournal, ReadersOnSeveralThreadsLoseNothingButWhatTheyOverwrote)
{
    LineJournal journal(1024, 4096);
    constexpr int kNews = 100'000;
    const int lines[2] = {0, 1};
    std::atomic<int> running{2};
    std::atomic<int> last_to_finish{-1};
    std::vector<std::thread> readers;
    for (const int& line : lines) {
        readers.emplace_back([&journal, &running, &last_to_finish, &line] {
            for (int i = 0; i < kNews; ++i) {
                const std::uint8_t byte = static_cast<std::uint8_t>(i);
                journal.line_news(
                    {.event = LineEvent::Received, .line = &line, .time_ns = i, .data = &byte, .length = 1});
            }
            if (running.fetch_sub(1) == 1)
                last_to_finish = line;
        });
    }
    std::uint64_t taken = 0;
    std::uint64_t missed = 0;
    std::int64_t last[2] = {-1, -1};
    int last_byte[2] = {-1, -1};
    JournalBatch batch;
    const auto take_all = [&] {
        journal.take(batch);
        missed += batch.bytes_missed;
        for (const tellvane::view::JournalEntry& entry : batch.entries) {
            const int index = entry.line == &lines[0] ? 0 : 1;
            EXPECT_GT(entry.time_ns, last[index]) << "news of one reader out of order";
            last[index] = entry.time_ns;
            std::uint32_t length = 0;
            if (const std::uint8_t* bytes = batch.bytes_of(entry, length)) {
                taken += length;
                last_byte[index] = bytes[length - 1];
            }
        }
    };
    while (running > 0)
        take_all();
    for (std::thread& reader : readers)
        reader.join();
    take_all();
    EXPECT_EQ(taken + missed, 2u * kNews);
    // The newest bytes are never the ones lost. Those of the reader that ended first may be: the
    // other's later news overwrites them when the window falls behind.
    EXPECT_EQ(last_byte[last_to_finish], (kNews - 1) & 0xff);
}

}  // namespace
