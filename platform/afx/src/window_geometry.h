// Owner thread: whether the window is minimised, and the size of its client area.
#pragma once

#include <QSize>

#include "window_record.h"

namespace afx::detail {

bool is_minimized(const WindowRecord& record);
QSize client_size(const WindowRecord& record);

}  // namespace afx::detail
