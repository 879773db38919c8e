#include "line_journal.h"

#include <algorithm>
#include <bit>

namespace tellvane::view {

const std::uint8_t* JournalBatch::bytes_of(const JournalEntry& entry, std::uint32_t& length) const
{
    const std::uint64_t end = entry.first_byte + entry.length;
    const std::uint64_t begin = std::max(entry.first_byte, bytes_from);
    length = end > begin ? static_cast<std::uint32_t>(end - begin) : 0;
    return length ? bytes.data() + (begin - bytes_from) : nullptr;
}

LineJournal::LineJournal(std::size_t entry_capacity, std::size_t byte_capacity)
    : entry_capacity_(std::max<std::size_t>(entry_capacity, 16)),
      bytes_(std::bit_ceil(std::max<std::size_t>(byte_capacity, 4096)))
{
    entries_.reserve(std::min<std::size_t>(entry_capacity_, 1024));
}

void LineJournal::line_news(const win32::LineNews& news)
{
    std::lock_guard lock(mutex_);
    JournalEntry* entry;
    const bool full = entries_in_ - entries_out_ >= entry_capacity_;
    JournalEntry* newest = entries_in_ > entries_out_ ? &entries_[(entries_in_ - 1) % entry_capacity_] : nullptr;
    if (full && newest && news.event == win32::LineEvent::Received && newest->event == win32::LineEvent::Received &&
        newest->line == news.line && newest->first_byte + newest->length == bytes_in_) {
        // No room for news: the bytes join the newest read's, which keeps them and their offsets,
        // only not their own time.
        entry = newest;
    } else if (entries_.size() < entry_capacity_ && entries_in_ == entries_.size()) {
        entry = &entries_.emplace_back();
        ++entries_in_;
    } else {
        entry = &entries_[entries_in_ % entry_capacity_];
        ++entries_in_;
    }
    if (entry == newest && full) {
        keep_bytes(*entry, news);
        wake_locked();
        return;
    }
    entry->event = news.event;
    entry->line = news.line;
    entry->time_ns = news.time_ns;
    entry->value = news.value;
    entry->first_byte = bytes_in_;
    entry->length = 0;
    entry->name.clear();
    entry->path.clear();
    if (news.event == win32::LineEvent::Opened) {
        entry->name = news.name ? news.name : "";
        entry->path = news.path ? news.path : "";
    }
    if (news.event == win32::LineEvent::Received)
        keep_bytes(*entry, news);
    wake_locked();
}

void LineJournal::keep_bytes(JournalEntry& entry, const win32::LineNews& news)
{
    // Only the last ring's worth of a huge read can be kept anyway.
    const std::size_t size = bytes_.size();
    std::size_t length = news.length;
    const std::uint8_t* data = news.data;
    if (length > size) {
        data += length - size;
        bytes_in_ += length - size;
        length = size;
    }
    const std::size_t at = bytes_in_ & (size - 1);
    const std::size_t first = std::min(length, size - at);
    std::copy_n(data, first, bytes_.data() + at);
    std::copy_n(data + first, length - first, bytes_.data());
    entry.length += static_cast<std::uint32_t>(news.length);
    bytes_in_ += length;
}

void LineJournal::wake_locked()
{
    if (!woken_ && wake_) {
        woken_ = true;
        wake_();
    }
}

void LineJournal::set_wake(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    woken_ = false;
    if (entries_in_ != entries_out_)
        wake_locked();
}

bool LineJournal::take(JournalBatch& batch)
{
    batch.entries.clear();
    batch.bytes.clear();
    batch.bytes_missed = 0;
    std::lock_guard lock(mutex_);
    if (entries_in_ == entries_out_) {
        woken_ = false;
        return false;
    }
    // What was overwritten is gone: the oldest entries with their bytes, and the bytes beyond one ring.
    std::uint64_t oldest_byte = bytes_in_ > bytes_.size() ? bytes_in_ - bytes_.size() : 0;
    if (entries_in_ - entries_out_ > entries_.size()) {
        entries_out_ = entries_in_ - entries_.size();
        oldest_byte = std::max(oldest_byte, entries_[entries_out_ % entry_capacity_].first_byte);
    }
    batch.bytes_missed = oldest_byte > bytes_out_ ? oldest_byte - bytes_out_ : 0;
    bytes_out_ = std::max(bytes_out_, oldest_byte);
    batch.entries.reserve(static_cast<std::size_t>(entries_in_ - entries_out_));
    for (; entries_out_ < entries_in_; ++entries_out_)
        batch.entries.push_back(std::move(entries_[entries_out_ % entry_capacity_]));
    batch.bytes_from = bytes_out_;
    const std::size_t size = bytes_.size();
    const std::size_t length = static_cast<std::size_t>(bytes_in_ - bytes_out_);
    const std::size_t at = bytes_out_ & (size - 1);
    const std::size_t first = std::min(length, size - at);
    batch.bytes.resize(length);
    std::copy_n(bytes_.data() + at, first, batch.bytes.data());
    std::copy_n(bytes_.data(), length - first, batch.bytes.data() + first);
    bytes_out_ = bytes_in_;
    return true;
}

}  // namespace tellvane::view
