// The class procedures: what a window of each kind does with a message nobody mapped.
#pragma once

#include "window_record.h"

namespace afx::detail {

LRESULT default_window_proc(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace afx::detail
