// Dispatch on the owner thread: the frames of the messages being handled, and the hand-over to
// the window's object.
#include "dispatch.h"

#include <vector>

#include "message_queue.h"
#include "window_registry.h"

namespace afx::detail {
namespace {

thread_local std::vector<MessageFrame> t_frames;

struct DispatchDepth {
    static inline thread_local int depth = 0;
};

}  // namespace

bool in_dispatch()
{
    return DispatchDepth::depth > 0;
}

const MessageFrame* current_message()
{
    return t_frames.empty() ? nullptr : &t_frames.back();
}

LRESULT dispatch(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam)
{
    std::shared_ptr<WindowRecord> keep = lookup(&record);
    if (!keep)
        return 0;
    CWnd* object = object_for(record);
    owner_is_running();
    t_frames.push_back({message, wparam, lparam});
    ++DispatchDepth::depth;
    struct Unwind {
        ~Unwind()
        {
            --DispatchDepth::depth;
            t_frames.pop_back();
        }
    } unwind;
    return object->WindowProc(message, wparam, lparam);
}

}  // namespace afx::detail
