// The cross-thread queue's pump, wired to the windows it delivers to.
#pragma once

namespace afx::detail {

// Creates the pump on the GUI thread if needed; false when there is no QApplication.
bool ensure_pump();

}  // namespace afx::detail
