// Destroying a window, which reaches the registry, the queue and dispatch.
#pragma once

#include "window_record.h"

namespace afx::detail {

// Destroys the window and its children: marks them dead, releases blocked senders, drops
// posted messages, detaches objects, clears the application's main window, deletes widgets.
void destroy_window_tree(WindowRecord& record);

}  // namespace afx::detail
