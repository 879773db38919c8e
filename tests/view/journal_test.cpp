// The hand-over between the readers and the window: it wakes an idle window once, a busy one not
// at all, and when the window falls behind, the oldest bytes go and are counted, never the newest.
#include <gtest/gtest.h>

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

TEST(LineJournal, KeepsTheNewestNewsWhenTheWindowFallsBehind)
{
    LineJournal journal(16, 4096);
    for (int i = 0; i < 40; ++i)
        receive(journal, {static_cast<std::uint8_t>(i)}, i);
    JournalBatch batch;
    journal.take(batch);
    ASSERT_EQ(batch.entries.size(), 16u);
    EXPECT_EQ(batch.entries.front().time_ns, 24);
    EXPECT_EQ(batch.entries.back().time_ns, 39);
}

}  // namespace
