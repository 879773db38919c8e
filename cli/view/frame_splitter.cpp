#include "frame_splitter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace tellvane::view {

using win32::LineEvent;

std::int64_t default_frame_gap_ns(std::uint32_t baud)
{
    if (baud == 0)
        return kGapFloorNs;
    return std::max<std::int64_t>(kGapFloorNs, 35'000'000'000LL / baud);
}

namespace {

// The device a port's link names (/dev/ttyUSB0 for ~/.config/tellvane/ports/com1), as the port
// list says it; the path as given where it names nothing.
std::string device_named(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    return error ? path : device.string();
}

}  // namespace

std::int64_t FrameSplitter::gap_for(const LineState& line) const
{
    return gap_ns_ ? *gap_ns_ : default_frame_gap_ns(line.baud);
}

SplitResult FrameSplitter::add(const JournalBatch& batch, ViewRows& rows)
{
    SplitResult result;
    if (batch.bytes_missed) {
        rows.note_missed(batch.bytes_missed);
        open_row_ = false;
    }
    for (const JournalEntry& entry : batch.entries) {
        if (entry.event == LineEvent::Opened) {
            const auto wall = std::chrono::system_clock::now().time_since_epoch();
            const std::int64_t wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count() -
                                         (win32::line_clock_ns() - entry.time_ns);
            LineState& line = lines_[entry.line];
            line = LineState{};
            line.reception = rows.add_reception({entry.name, device_named(entry.path), 0, wall_ns});
            line.start_ns = entry.time_ns;
            marker(RowKind::Start, entry, line, rows, result);
            continue;
        }
        auto found = lines_.find(entry.line);
        if (found == lines_.end())
            continue;  // a device opened before the view watched
        LineState& line = found->second;
        switch (entry.event) {
        case LineEvent::RateSet:
            line.baud = entry.value;
            if (Reception* reception = rows.reception(line.reception))
                reception->baud = entry.value;
            break;
        case LineEvent::Received:
            received(entry, batch, line, rows, result);
            break;
        case LineEvent::LineErrors:
            marker(RowKind::LineError, entry, line, rows, result);
            break;
        case LineEvent::HungUp:
            marker(RowKind::Disconnected, entry, line, rows, result);
            break;
        case LineEvent::Closed:
            marker(RowKind::Stop, entry, line, rows, result);
            lines_.erase(found);
            break;
        case LineEvent::Opened:
            break;
        }
    }
    return result;
}

void FrameSplitter::marker(RowKind kind, const JournalEntry& entry, const LineState& line, ViewRows& rows,
                           SplitResult& result)
{
    ViewRow row;
    row.kind = kind;
    row.time_ns = entry.time_ns - line.start_ns;
    row.offset = line.offset;
    row.reception = line.reception;
    row.value = entry.value;
    rows.append(row);
    ++result.rows_added;
    open_row_ = false;
}

void FrameSplitter::received(const JournalEntry& entry, const JournalBatch& batch, LineState& line, ViewRows& rows,
                             SplitResult& result)
{
    std::uint32_t kept = 0;
    const std::uint8_t* data = batch.bytes_of(entry, kept);
    // Bytes overwritten before the window took them still count in the reception's offsets.
    const std::uint32_t lost = entry.length - kept;
    const std::int64_t char_ns = line.baud ? 10'000'000'000LL / line.baud : 0;
    const std::int64_t pause = entry.time_ns - line.last_read_ns - static_cast<std::int64_t>(entry.length) * char_ns;
    bool new_frame = !line.any_bytes || pause > gap_for(line) || lost;
    line.any_bytes = true;
    line.last_read_ns = entry.time_ns;
    line.offset += lost;
    const std::int64_t time = entry.time_ns - line.start_ns;
    while (kept) {
        const bool room =
            !new_frame && open_row_ && open_line_ == entry.line && rows.size() && rows.back().length < kBytesPerRow;
        if (room) {
            const std::size_t take = std::min<std::size_t>(kept, kBytesPerRow - rows.back().length);
            rows.extend_back(data, take);
            if (result.rows_added == 0)
                result.back_changed = true;
            data += take;
            kept -= static_cast<std::uint32_t>(take);
            line.offset += take;
            continue;
        }
        ViewRow row;
        row.kind = new_frame ? RowKind::Frame : RowKind::Continuation;
        row.time_ns = time;
        row.offset = line.offset;
        row.reception = line.reception;
        rows.append(row);
        ++result.rows_added;
        open_row_ = true;
        open_line_ = entry.line;
        new_frame = false;
    }
}

}  // namespace tellvane::view
