// The message box of CWnd::MessageBox and CWinApp::OnHelp.
#pragma once

#include <string>

class QWidget;

namespace afx::detail {

// Closes every message box now shown, as its OK would; each show_message_box returns once its
// loop is left.
void end_message_boxes();
int show_message_box(QWidget* owner, const std::string& text, const std::string& caption,
                     const std::string& detail = {});

}  // namespace afx::detail
