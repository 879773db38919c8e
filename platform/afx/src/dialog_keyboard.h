// A dialog's keyboard: tab order, focus and the default button.
#pragma once

#include "window_record.h"

namespace afx::detail {

void install_dialog_keyboard(WindowRecord& dialog);
bool is_tab_stop(const WindowRecord& control);
WindowRecord* next_tab_item(const WindowRecord& dialog, const WindowRecord* from, bool previous);
WindowRecord* dialog_of(WindowRecord& record);
// The window record that has the keyboard focus, nullptr when none (or only a dialog frame).
WindowRecord* focused_record();
void focus_record(WindowRecord& record, Qt::FocusReason reason);
void update_default_button_look(WindowRecord& dialog);

}  // namespace afx::detail
