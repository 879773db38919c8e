// The view's history: one row per frame of bytes (16 bytes a row, continued in further rows),
// and a row for each Start, Stop, disconnect and line error, in the order they happened. It
// keeps at least the last kKeptBytes bytes, and never more rows than kMaxRows, so its memory
// has a bound (kMaxRows × sizeof(ViewRow), about 48 MiB) whatever the line does.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace tellvane::view {

inline constexpr std::size_t kBytesPerRow = 16;
inline constexpr std::uint64_t kKeptBytes = 1'000'000;
// Enough for kKeptBytes in frames of one byte each, and the rows between them.
inline constexpr std::size_t kMaxRows = 1'048'576;

enum class RowKind : std::uint8_t { Start, Frame, Continuation, LineError, Disconnected, Stop };

struct ViewRow {
    std::int64_t time_ns = 0;     // since Start: the read that brought its first byte
    std::uint64_t offset = 0;     // of its first byte in the reception
    std::uint64_t reception = 0;  // which Start it belongs to
    std::uint32_t value = 0;      // LineError: the CE_* bits
    RowKind kind = RowKind::Frame;
    std::uint8_t length = 0;
    std::uint8_t bytes[kBytesPerRow] = {};
};

// One Start: what its heading row says.
struct Reception {
    std::string port;
    std::string device;
    std::uint32_t baud = 0;
    std::int64_t start_wall_ns = 0;  // the wall clock at Start, for the rows' wall-clock times
};

class ViewRows {
public:
    std::size_t size() const { return rows_.size(); }
    const ViewRow& at(std::size_t index) const { return rows_[index]; }
    ViewRow& back() { return rows_.back(); }
    // Row numbers since the view was made (or cleared): the first row held is first_number().
    std::uint64_t first_number() const { return dropped_rows_; }
    std::uint64_t bytes_held() const { return bytes_held_; }
    // Bytes received that the view no longer holds (dropped for room, or missed).
    std::uint64_t bytes_gone() const { return bytes_gone_; }

    void append(const ViewRow& row);
    // Bytes added to the last row, which must have room.
    void extend_back(const std::uint8_t* bytes, std::size_t length);
    void note_missed(std::uint64_t bytes) { bytes_gone_ += bytes; }
    // How many of the oldest rows are beyond the bounds, and dropping them.
    std::size_t rows_beyond_bounds() const;
    void drop_front(std::size_t count);
    void clear();

    std::uint64_t add_reception(Reception reception);
    Reception* reception(std::uint64_t number);
    const Reception* reception(std::uint64_t number) const;

private:
    std::deque<ViewRow> rows_;
    std::uint64_t dropped_rows_ = 0;
    std::uint64_t bytes_held_ = 0;
    std::uint64_t bytes_gone_ = 0;
    // Receptions from first_reception_ on; older ones have no row left.
    std::deque<Reception> receptions_;
    std::uint64_t first_reception_ = 0;
};

}  // namespace tellvane::view
