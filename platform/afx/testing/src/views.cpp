// Read-only views into the framework for tests: widgets behind windows, modeless end codes and
// the dialog unit measures.
#include "afx/testing.h"
#include "../../src/internal.h"

using namespace afx::detail;

namespace afx::testing {

QWidget* WidgetOf(const CWnd& window) {
    std::shared_ptr<WindowRecord> record = LookupAttached(&window);
    return record ? record->widget.data() : nullptr;
}

int ModelessEndCode(const CDialog& dialog) {
    std::shared_ptr<WindowRecord> record = LookupAttached(&dialog);
    return record && record->dialog.ended ? record->dialog.endCode : -1;
}

QFont DialogFont(const rc::DialogTemplate& dialogTemplate) { return detail::DialogFont(dialogTemplate); }

BaseUnits DialogBaseUnits(const QFont& font) {
    detail::BaseUnits base = detail::DialogBaseUnits(font);
    return {base.x, base.y};
}

}  // namespace afx::testing
