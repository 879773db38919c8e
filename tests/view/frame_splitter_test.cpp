// Frames from what the lines told: split where the line paused longer than the gap (less the
// time a read's own bytes took on the wire), 16 bytes a row, marks in their place, and a
// history that keeps at least the last 1,000,000 bytes within its row bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_splitter.h"

namespace {

using namespace tellvane::view;
using tellvane::win32::LineEvent;

constexpr std::int64_t kMs = 1'000'000;

// A batch as the journal hands it over, for one line.
class BatchMaker {
public:
    explicit BatchMaker(std::uint32_t baud)
    {
        add(LineEvent::Opened, 0);
        batch_.entries.back().name = "COM1";
        add(LineEvent::RateSet, 0).value = baud;
    }
    BatchMaker& bytes(std::int64_t time_ns, const std::string& text)
    {
        JournalEntry& entry = add(LineEvent::Received, time_ns);
        entry.first_byte = batch_.bytes.size();
        entry.length = static_cast<std::uint32_t>(text.size());
        batch_.bytes.insert(batch_.bytes.end(), text.begin(), text.end());
        return *this;
    }
    BatchMaker& errors(std::int64_t time_ns, std::uint32_t bits)
    {
        add(LineEvent::LineErrors, time_ns).value = bits;
        return *this;
    }
    const JournalBatch& batch() const { return batch_; }

private:
    JournalEntry& add(LineEvent event, std::int64_t time_ns)
    {
        JournalEntry& entry = batch_.entries.emplace_back();
        entry.event = event;
        entry.line = this;
        entry.time_ns = time_ns;
        return entry;
    }
    JournalBatch batch_;
};

struct Shown {
    RowKind kind;
    std::int64_t time_ns;
    std::uint64_t offset;
    std::string bytes;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const JournalBatch& batch, std::optional<std::int64_t> gap_ns = std::nullopt)
{
    ViewRows rows;
    FrameSplitter splitter(gap_ns);
    splitter.add(batch, rows);
    std::vector<Shown> result;
    for (std::size_t i = 1; i < rows.size(); ++i) {  // after the Start heading
        const ViewRow& row = rows.at(i);
        result.push_back(
            {row.kind, row.time_ns, row.offset, std::string(reinterpret_cast<const char*>(row.bytes), row.length)});
    }
    return result;
}

TEST(FrameSplitter, APauseLongerThanTheGapEndsAFrame)
{
    // 9600 baud: a character takes 1.04 ms, the gap is 3.65 ms.
    BatchMaker made(9600);
    made.bytes(10 * kMs, "AB").bytes(12 * kMs, "C").bytes(30 * kMs, "D");
    EXPECT_EQ(shown(made.batch()),
              (std::vector<Shown>{{RowKind::Frame, 10 * kMs, 0, "ABC"}, {RowKind::Frame, 30 * kMs, 3, "D"}}));
}

TEST(FrameSplitter, AUartsBurstsOfAStreamMakeOneFrame)
{
    // A 16550 hands over 8 characters at a time: a read every 8 character times, no pause.
    BatchMaker made(9600);
    const std::int64_t burst = 8 * 10'000'000'000LL / 9600;
    for (int i = 0; i < 5; ++i)
        made.bytes(i * burst, std::string(8, static_cast<char>('a' + i)));
    EXPECT_EQ(shown(made.batch()), (std::vector<Shown>{{RowKind::Frame, 0, 0, "aaaaaaaabbbbbbbb"},
                                                       {RowKind::Continuation, 2 * burst, 16, "ccccccccdddddddd"},
                                                       {RowKind::Continuation, 4 * burst, 32, "eeeeeeee"}}));
}

TEST(FrameSplitter, AGapGivenHoldsForEveryRate)
{
    BatchMaker made(115200);
    made.bytes(0, "A").bytes(20 * kMs, "B").bytes(80 * kMs, "C");
    EXPECT_EQ(shown(made.batch(), 50 * kMs),
              (std::vector<Shown>{{RowKind::Frame, 0, 0, "AB"}, {RowKind::Frame, 80 * kMs, 2, "C"}}));
    // The rate's own gap would be 0.3 ms: the floor of 1 ms holds.
    EXPECT_EQ(default_frame_gap_ns(115200), kGapFloorNs);
    EXPECT_EQ(default_frame_gap_ns(9600), 3'645'833);
}

TEST(FrameSplitter, ALineErrorStandsBetweenTheBytesAroundIt)
{
    BatchMaker made(9600);
    made.bytes(0, "AB").errors(1 * kMs, CE_BREAK).bytes(2 * kMs, "CD");
    EXPECT_EQ(shown(made.batch()), (std::vector<Shown>{{RowKind::Frame, 0, 0, "AB"},
                                                       {RowKind::LineError, 1 * kMs, 2, ""},
                                                       {RowKind::Continuation, 2 * kMs, 2, "CD"}}));
}

TEST(FrameSplitter, BytesTheWindowMissedStillCountInTheOffsets)
{
    BatchMaker made(9600);
    made.bytes(0, "ABCD").bytes(1 * kMs, "EF");
    JournalBatch batch = made.batch();
    batch.bytes.erase(batch.bytes.begin(), batch.bytes.begin() + 3);  // the journal lost "ABC"
    batch.bytes_from = 3;
    batch.bytes_missed = 3;
    EXPECT_EQ(shown(batch), (std::vector<Shown>{{RowKind::Frame, 0, 3, "DEF"}}));
}

TEST(ViewRows, KeepAtLeastTheLastMillionBytesWithinTheirRowBound)
{
    ViewRows rows;
    const std::uint64_t total = kKeptBytes + kKeptBytes / 2;
    for (std::uint64_t i = 0; i < total; ++i) {
        ViewRow row;
        row.length = 1;
        row.offset = i;
        rows.append(row);
        if (i % 4096 == 0)
            rows.drop_front(rows.rows_beyond_bounds());
    }
    rows.drop_front(rows.rows_beyond_bounds());
    EXPECT_EQ(rows.bytes_held(), kKeptBytes);
    EXPECT_LE(rows.size(), kMaxRows);
    EXPECT_EQ(rows.bytes_gone(), total - kKeptBytes);
    EXPECT_EQ(rows.at(0).offset, total - kKeptBytes);

    // Rows without bytes (a storm of line errors) are bounded too.
    for (std::size_t i = 0; i < kMaxRows; ++i)
        rows.append(ViewRow{.kind = RowKind::LineError});
    rows.drop_front(rows.rows_beyond_bounds());
    EXPECT_EQ(rows.size(), kMaxRows);
}

}  // namespace
