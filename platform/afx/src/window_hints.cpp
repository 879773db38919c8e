// Tooltips and accessible descriptions on windows: hints beside the window's text, never in
// place of it (a label's or list's accessible name is its current text).
#include "window_registry.h"

using namespace afx::detail;

namespace {

QWidget* owned_widget(const CWnd* window, const char* operation)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(window);
    if (!record)
        return nullptr;
    require_owner_thread(*record, operation);
    return record->widget.data();
}

}  // namespace

void CWnd::SetToolTipText(LPCTSTR text)
{
    if (QWidget* widget = owned_widget(this, "CWnd::SetToolTipText"))
        widget->setToolTip(QString::fromUtf8(text ? text : ""));
}

void CWnd::SetAccessibleDescription(LPCTSTR text)
{
    if (QWidget* widget = owned_widget(this, "CWnd::SetAccessibleDescription"))
        widget->setAccessibleDescription(QString::fromUtf8(text ? text : ""));
}
