// Hands the cross-thread queue what it needs of windows, so that it never calls up into them.
#include "message_pump.h"

#include "control_behaviour.h"
#include "dispatch.h"
#include "message_queue.h"

namespace afx::detail {
namespace {

bool is_alive(const WindowRecord& record)
{
    return record.alive;
}

}  // namespace

bool ensure_pump()
{
    return make_pump({&dispatch, &repaint_static_soon, &is_alive});
}

}  // namespace afx::detail
