// Our own title bar, for platforms whose own offers more than a dialog has: the dialogs, the
// message boxes and any other window of the program carry the same one.
#pragma once

class QWidget;

namespace afx {

// Whether top-level windows with a caption get our title bar instead of the platform's
// (Wayland, where Qt's own offers maximize and minimize on every window).
bool draws_own_title_bar();
// Puts our title bar across the top of `window` (made frameless); returns its height.
int add_title_bar(QWidget& window);

}  // namespace afx
