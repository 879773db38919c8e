// Whether a window is minimised and how large its client area is: the hook table may answer
// both for a window, else the widget does.
#include "hooks.h"
#include "window_geometry.h"

namespace afx::detail {
namespace {

std::optional<QSize> hooked_minimized_size(const WindowRecord& record)
{
    const FrameworkHooks* hooks = installed_hooks();
    return hooks && hooks->minimized_client_size ? hooks->minimized_client_size(record) : std::nullopt;
}

}  // namespace

bool is_minimized(const WindowRecord& record)
{
    if (hooked_minimized_size(record))
        return true;
    return record.widget && record.widget->isMinimized();
}

QSize client_size(const WindowRecord& record)
{
    if (std::optional<QSize> size = hooked_minimized_size(record))
        return *size;
    return record.widget ? record.widget->size() : QSize();
}

}  // namespace afx::detail
