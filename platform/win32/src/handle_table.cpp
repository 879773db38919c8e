// One table of kernel objects. A handle is slot index plus generation, so a closed handle stays
// invalid even after its slot is reused, and freed slots are reused oldest first.
//
// The comm calls, several per received byte, look their handles up in what their thread
// remembers (remembered_objects.h) and come here only for a handle new to it or after a close.
#include "call_trace_point.h"
#include "kernel_objects.h"
#include "last_error.h"

#include <deque>
#include <vector>

namespace tellvane::win32 {

constinit std::atomic<std::uint64_t> g_handle_removals{0};

namespace {

constexpr std::size_t kMaxHandles = 1u << 16;
constexpr unsigned kIndexShift = 2;  // low bits stay 0: never INVALID_HANDLE_VALUE
constexpr unsigned kGenerationShift = 24;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << (kGenerationShift - kIndexShift)) - 1;

struct Slot {
    std::shared_ptr<KernelObject> object;
    std::uint32_t generation = 1;
};

class HandleTable {
public:
    HANDLE add(std::shared_ptr<KernelObject> object)
    {
        std::lock_guard lock(mutex_);
        std::size_t index;
        if (!free_.empty()) {
            index = free_.front();
            free_.pop_front();
        } else if (slots_.size() < kMaxHandles) {
            index = slots_.size();
            slots_.emplace_back();
        } else {
            return nullptr;
        }
        slots_[index].object = std::move(object);
        return encode(index, slots_[index].generation);
    }

    std::shared_ptr<KernelObject> find(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        Slot* slot = decode(handle);
        return slot ? slot->object : nullptr;
    }

    std::shared_ptr<KernelObject> remove(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        Slot* slot = decode(handle);
        if (!slot)
            return nullptr;
        auto object = std::move(slot->object);
        slot->object.reset();
        ++slot->generation;
        g_handle_removals.fetch_add(1, std::memory_order_release);
        free_.push_back(static_cast<std::size_t>(slot - slots_.data()));
        return object;
    }

private:
    static HANDLE encode(std::size_t index, std::uint32_t generation)
    {
        std::uintptr_t value = (std::uintptr_t{generation} << kGenerationShift) | ((index + 1) << kIndexShift);
        return reinterpret_cast<HANDLE>(value);
    }

    Slot* decode(HANDLE handle)
    {
        auto value = reinterpret_cast<std::uintptr_t>(handle);
        if (value == 0 || (value & ((1u << kIndexShift) - 1)) != 0)
            return nullptr;
        std::uintptr_t index_plus_one = (value >> kIndexShift) & kIndexMask;
        if (index_plus_one == 0 || index_plus_one > slots_.size())
            return nullptr;
        Slot& slot = slots_[index_plus_one - 1];
        if (!slot.object || (value >> kGenerationShift) != slot.generation)
            return nullptr;
        return &slot;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::deque<std::size_t> free_;
};

HandleTable& table()
{
    // Never destroyed: detached threads may still close handles while the process exits.
    static auto* instance = new HandleTable;
    return *instance;
}

}  // namespace

HANDLE add_handle(std::shared_ptr<KernelObject> object)
{
    return table().add(std::move(object));
}

std::shared_ptr<KernelObject> find_handle(HANDLE handle)
{
    return table().find(handle);
}

std::shared_ptr<KernelObject> remove_handle(HANDLE handle)
{
    return table().remove(handle);
}

}  // namespace tellvane::win32

using namespace tellvane::win32;

// Closing twice or closing a stale value is refused, never undefined.
BOOL CloseHandle(HANDLE handle)
{
    auto object = remove_handle(handle);
    BOOL result = FALSE;
    if (!object) {
        result = fail(ERROR_INVALID_HANDLE);
    } else {
        object->on_close();
        result = succeed();
    }
    trace_call(TracedFunction::CloseHandle, handle, result);  // trace point
    return result;
}

// The slot a handle names, which stays the same for the handle's life.
unsigned tellvane::win32::short_handle_id(HANDLE handle)
{
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    return static_cast<unsigned>((value >> kIndexShift) & kIndexMask);
}
