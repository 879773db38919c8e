// The message box of CWnd::MessageBox and CWinApp::OnHelp.
#pragma once

#include <string>

class QWidget;

namespace afx::detail {

int show_message_box(QWidget* owner, const std::string& text, const std::string& caption,
                     const std::string& detail = {});

}  // namespace afx::detail
