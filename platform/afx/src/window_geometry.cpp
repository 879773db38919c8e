// Whether a window is minimised and how large its client area is: the hook table may answer
// both for a window, else the widget does.
#include "internal.h"

namespace afx::detail {
namespace {

std::optional<QSize> HookedMinimizedSize(const WindowRecord& record) {
    const FrameworkHooks* hooks = Hooks();
    return hooks && hooks->minimizedClientSize ? hooks->minimizedClientSize(record) : std::nullopt;
}

}  // namespace

bool IsMinimized(const WindowRecord& record) {
    if (HookedMinimizedSize(record))
        return true;
    return record.widget && record.widget->isMinimized();
}

QSize ClientSize(const WindowRecord& record) {
    if (std::optional<QSize> size = HookedMinimizedSize(record))
        return *size;
    return record.widget ? record.widget->size() : QSize();
}

}  // namespace afx::detail
