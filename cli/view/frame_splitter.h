// Turns what the lines told into the view's rows. A frame is the bytes that came with no pause
// longer than the frame gap between them; the gap is 3.5 character times at the line's rate
// (10 bits a character), or what --frame-gap says, and never less than kGapFloorNs, the least
// pause this program can tell from a late wake-up. The layer gives a time per read(), not per
// byte, so the pause before a read's bytes is its time since the read before, less the time
// its own bytes took on the wire: a UART that hands over its FIFO in bursts still makes one
// frame of a steady stream.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "line_journal.h"
#include "view_rows.h"

namespace tellvane::view {

inline constexpr std::int64_t kGapFloorNs = 1'000'000;

// 3.5 character times of 10 bits at `baud`, not below the floor; the floor when the rate is unknown.
std::int64_t default_frame_gap_ns(std::uint32_t baud);

struct SplitResult {
    std::size_t rows_added = 0;
    bool back_changed = false;  // the last row held before got more bytes
};

class FrameSplitter {
public:
    // `gap_ns` set: that gap for every line, instead of the rate's.
    explicit FrameSplitter(std::optional<std::int64_t> gap_ns = std::nullopt) : gap_ns_(gap_ns) {}

    SplitResult add(const JournalBatch& batch, ViewRows& rows);
    // The view was cleared: no row is open for more bytes.
    void forget_rows() { open_row_ = false; }

private:
    struct LineState {
        std::uint64_t reception = 0;
        std::int64_t start_ns = 0;
        std::uint64_t offset = 0;
        std::uint32_t baud = 0;
        std::int64_t last_read_ns = 0;
        bool any_bytes = false;
    };

    void received(const JournalEntry& entry, const JournalBatch& batch, LineState& line, ViewRows& rows,
                  SplitResult& result);
    void marker(RowKind kind, const JournalEntry& entry, const LineState& line, ViewRows& rows, SplitResult& result);
    std::int64_t gap_for(const LineState& line) const;

    std::optional<std::int64_t> gap_ns_;
    std::map<const void*, LineState> lines_;
    // The last row is a frame's that may take more bytes, of this line.
    bool open_row_ = false;
    const void* open_line_ = nullptr;
};

}  // namespace tellvane::view
