// The text of a window record, under its own lock.
#include "window_record.h"

namespace afx::detail {

std::string WindowRecord::current_text() const
{
    std::lock_guard lock(text_mutex);
    return text;
}

void WindowRecord::set_text(std::string value)
{
    std::lock_guard lock(text_mutex);
    text = std::move(value);
}

bool WindowRecord::set_text_to_repaint(const char* value)
{
    std::lock_guard lock(text_mutex);
    text.assign(value);  // reuses the buffer: a stream of texts allocates nothing
    text_unshown = true;
    if (repaint_scheduled)
        return false;
    repaint_scheduled = true;
    return true;
}

}  // namespace afx::detail
