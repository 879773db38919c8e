// The objects of one kind a thread called on last, remembered with a reference of the thread's
// own: a call on one of them then takes no lock, counts no reference and checks no type.
//
// An entry holds while no handle at all was closed since it was made (the table counts
// removals), so a closed handle is refused at once. After any close the thread looks its handles
// up again, and lets go of what the table no longer has. What it still remembers of a closed
// device is memory only: CloseHandle itself shut the device (descriptor, lock, exclusive mode).
//
// The object found lives at least until the thread's next lookup of that kind. A call that uses
// it keeps a Hold, so that a lookup nested in it (a tracer's or observer's) parks what it lets go
// of until the call has ended.
#pragma once

#include "kernel_objects.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tellvane::win32 {

template <class T>
class RememberedObjects {
public:
    // The object behind `handle` if it is a T, else an empty pointer.
    const std::shared_ptr<T>& find(HANDLE handle)
    {
        const std::uint64_t removals = handle_removals();
        // An unused entry has no handle and no object: a null handle finds nothing in it.
        for (const Entry& entry : entries_)
            if (entry.handle == handle && entry.removals == removals)
                return entry.object;
        return find_in_table(handle, removals);
    }

    class Hold {
    public:
        explicit Hold(RememberedObjects& objects) : objects_(objects) { ++objects_.holds_; }
        ~Hold()
        {
            if (--objects_.holds_ == 0 && !objects_.parked_.empty())
                objects_.parked_.clear();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RememberedObjects& objects_;
    };

private:
    struct Entry {
        HANDLE handle = nullptr;
        std::uint64_t removals = 0;
        std::shared_ptr<T> object;
    };

    const std::shared_ptr<T>& find_in_table(HANDLE handle, std::uint64_t removals)
    {
        // The count was read before the table was asked: a close in between leaves the new
        // entry stale at once.
        std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(find_handle(handle));
        for (Entry& entry : entries_)
            if (entry.removals != removals || entry.handle == handle)
                let_go(entry);
        if (!object)
            return none_;
        Entry* slot = &entries_[next_];
        for (Entry& entry : entries_)
            if (!entry.object)
                slot = &entry;
        if (slot == &entries_[next_])
            next_ = (next_ + 1) % entries_.size();
        let_go(*slot);
        *slot = {handle, removals, std::move(object)};
        return slot->object;
    }

    void let_go(Entry& entry)
    {
        if (holds_ > 0 && entry.object)
            parked_.push_back(std::move(entry.object));
        entry = {};
    }

    std::array<Entry, 2> entries_;
    std::size_t next_ = 0;
    unsigned holds_ = 0;
    std::vector<std::shared_ptr<T>> parked_;
    const std::shared_ptr<T> none_;
};

}  // namespace tellvane::win32
