/*
 * Keeps rows and receptions in two queues, linked by reception numbers that don't shift as older
 * entries leave the front. Appending trims nothing: rows_beyond_bounds only counts the excess, and
 * drop_front removes rows, then receptions older than the first row left. Byte totals change along
 * with the rows.
 */
#include "view_rows.h"

#include <algorithm>

namespace tellvane::view {

void ViewRows::append(const ViewRow& row)
{
    rows_.push_back(row);
    bytes_held_ += row.length;
}

void ViewRows::extend_back(const std::uint8_t* bytes, std::size_t length)
{
    ViewRow& row = rows_.back();
    std::copy_n(bytes, length, row.bytes + row.length);
    row.length = static_cast<std::uint8_t>(row.length + length);
    bytes_held_ += length;
}

std::size_t ViewRows::rows_beyond_bounds() const
{
    std::size_t count = 0;
    std::uint64_t held = bytes_held_;
    // The oldest row goes if the rest still hold kKeptBytes: of 1,000,010 bytes, a 10-byte row
    // goes and a 16-byte one stays, unless rows exceed kMaxRows.
    while (count < rows_.size() && (held - rows_[count].length >= kKeptBytes || rows_.size() - count > kMaxRows)) {
        held -= rows_[count].length;
        ++count;
    }
    return count;
}

void ViewRows::drop_front(std::size_t count)
{
    for (std::size_t i = 0; i < count && !rows_.empty(); ++i) {
        bytes_held_ -= rows_.front().length;
        bytes_gone_ += rows_.front().length;
        rows_.pop_front();
        ++dropped_rows_;
    }
    // With no rows left, this is one past the newest reception, so all but that one go.
    const std::uint64_t oldest = rows_.empty() ? first_reception_ + receptions_.size() : rows_.front().reception;
    // The newest reception stays: a Start may still be going on with no row left of it.
    while (receptions_.size() > 1 && first_reception_ < oldest) {
        receptions_.pop_front();
        ++first_reception_;
    }
}

void ViewRows::clear()
{
    // Row numbers run on across a clear; they don't restart.
    dropped_rows_ += rows_.size();
    rows_.clear();
    bytes_held_ = 0;
    bytes_gone_ = 0;
    while (receptions_.size() > 1) {
        receptions_.pop_front();
        ++first_reception_;
    }
}

std::uint64_t ViewRows::add_reception(Reception reception)
{
    receptions_.push_back(std::move(reception));
    return first_reception_ + receptions_.size() - 1;
}

Reception* ViewRows::reception(std::uint64_t number)
{
    // Tested first, so the unsigned subtraction can't wrap for a dropped number.
    if (number < first_reception_ || number - first_reception_ >= receptions_.size())
        return nullptr;
    return &receptions_[static_cast<std::size_t>(number - first_reception_)];
}

const Reception* ViewRows::reception(std::uint64_t number) const
{
    return const_cast<ViewRows*>(this)->reception(number);
}

}  // namespace tellvane::view
