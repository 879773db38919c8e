// The program's one line view (--view): a watcher on the Win32 layer from the start, and its
// window beside the dialog once the application runs.
#pragma once

#include "view_option.h"

namespace tellvane::view {

// Installs the view's journal on the layer now; the window opens when the application's event
// loop first runs, and closes with the application.
void start_view(const ViewOption& option);

}  // namespace tellvane::view
