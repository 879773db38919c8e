// Dispatch on the owner thread: a message handed to the window's object, and the frames of the
// messages being handled.
#pragma once

#include "window_record.h"

namespace afx::detail {

LRESULT dispatch(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam);
bool in_dispatch();
struct MessageFrame {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
const MessageFrame* current_message();

}  // namespace afx::detail
