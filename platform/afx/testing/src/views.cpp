// Read-only views into the framework for tests: widgets behind windows, modeless end codes and
// the dialog unit measures.
#include "afx/testing.h"
#include "dialog_template.h"
#include "window_registry.h"

using namespace afx::detail;

namespace afx::testing {

QWidget* widget_of(const CWnd& window)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(&window);
    return record ? record->widget.data() : nullptr;
}

int modeless_end_code(const CDialog& dialog)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(&dialog);
    return record && record->dialog.ended ? record->dialog.end_code : -1;
}

QFont dialog_font(const rc::DialogTemplate& dialog_template)
{
    return detail::dialog_font(dialog_template);
}

BaseUnits dialog_base_units(const QFont& font)
{
    detail::BaseUnits base = detail::dialog_base_units(font);
    return {base.x, base.y};
}

}  // namespace afx::testing
