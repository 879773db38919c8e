// The hand-over between the threads that read the ports and the view's window: what the Win32
// layer tells of each line, kept in two bounded rings (the news, the bytes) under a short lock.
// The readers never wait for the window: when the window falls more than a ring behind, the
// oldest news and bytes are overwritten and the window is told how many bytes it missed (a read
// that finds no room for its news joins the newest read of its line, when it follows that one). The
// window is woken once when news comes after it found the journal empty; while news keeps
// coming it comes back by itself, once per frame, and nobody wakes it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "win32/line_watch.h"

namespace tellvane::view {

struct JournalEntry {
    win32::LineEvent event;
    const void* line = nullptr;
    std::int64_t time_ns = 0;
    std::uint64_t first_byte = 0;  // Received: where its bytes begin in the journal's stream of bytes
    std::uint32_t length = 0;
    std::uint32_t value = 0;
    std::string name;  // Opened
    std::string path;
};

// What the window took at once: the entries in order and the bytes they refer to.
struct JournalBatch {
    std::vector<JournalEntry> entries;
    std::vector<std::uint8_t> bytes;  // from stream position bytes_from
    std::uint64_t bytes_from = 0;
    // Bytes received that were overwritten before the window took them.
    std::uint64_t bytes_missed = 0;

    // The bytes of a Received entry that are still in the batch (the front may have been lost).
    const std::uint8_t* bytes_of(const JournalEntry& entry, std::uint32_t& length) const;
};

class LineJournal final : public win32::LineWatcher {
public:
    // Ring sizes: `byte_capacity` is rounded up to a power of two.
    LineJournal(std::size_t entry_capacity, std::size_t byte_capacity);

    void line_news(const win32::LineNews& news) override;

    // Called (on the telling thread, under the journal's lock, so it must only post) when news
    // comes while the window has taken everything; nullptr to stop.
    void set_wake(std::function<void()> wake);

    // Everything told since the last take. False when there was nothing: then the next news
    // wakes the window again; true when there was, and the window is to come back by itself.
    bool take(JournalBatch& batch);

private:
    void wake_locked();
    void keep_bytes(JournalEntry& entry, const win32::LineNews& news);

    std::mutex mutex_;
    std::vector<JournalEntry> entries_;  // ring, grows up to entry_capacity_
    const std::size_t entry_capacity_;
    std::uint64_t entries_in_ = 0;
    std::uint64_t entries_out_ = 0;
    std::vector<std::uint8_t> bytes_;  // ring of a power-of-two size
    std::uint64_t bytes_in_ = 0;
    std::uint64_t bytes_out_ = 0;
    std::function<void()> wake_;
    bool woken_ = false;
};

}  // namespace tellvane::view
