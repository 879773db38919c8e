// What the controls do: a static's texts, a button's clicks, a combo box's selection.
#pragma once

#include "window_record.h"

namespace afx::detail {

// WM_SETTEXT on a static, on the owner thread: shown now after a quiet spell, else at the next
// display frame.
void apply_static_text(WindowRecord& record, const char* text);
// The owner thread's answer to a text applied elsewhere (set_text_in_place): paints it now and
// starts the frame timer, which paints the texts that follow once per display frame.
void repaint_static_soon(WindowRecord& record);
void connect_button(WindowRecord& button);
void connect_combo_box(WindowRecord& combo);

}  // namespace afx::detail
