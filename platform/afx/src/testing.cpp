// Seams for tests: widgets behind windows, modeless end codes, simulated minimised windows.
#include "internal.h"

using namespace afx::detail;

namespace afx::testing {

QWidget* WidgetOf(const CWnd& window) {
    std::shared_ptr<WindowRecord> record = LookupAttached(&window);
    return record ? record->widget.data() : nullptr;
}

// -1 stands both for no attached window and for a dialog that has not ended, so a dialog that
// ended with -1 looks the same.
int ModelessEndCode(const CDialog& dialog) {
    std::shared_ptr<WindowRecord> record = LookupAttached(&dialog);
    return record && record->dialog.ended ? record->dialog.endCode : -1;
}

// The size stays on the record until ClearSimulatedIconic resets it, and a later call replaces it.
// Without an attached window nothing is stored.
void SimulateIconic(CWnd& window, int clientWidth, int clientHeight) {
    if (std::shared_ptr<WindowRecord> record = LookupAttached(&window))
        record->simulatedIconic = QSize(clientWidth, clientHeight);
}

void ClearSimulatedIconic(CWnd& window) {
    if (std::shared_ptr<WindowRecord> record = LookupAttached(&window))
        record->simulatedIconic.reset();
}

}  // namespace afx::testing
