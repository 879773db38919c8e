// Dialog building: a template's font and units, and the dialog widget with its controls.
#pragma once

#include <memory>

#include "rc/resource_tables.h"
#include "window_record.h"

class QFont;

namespace afx::detail {

int mul_div(int number, int numerator, int denominator);
// The average character width and the height of a font, which dialog units scale by.
struct BaseUnits {
    int x;
    int y;
};
BaseUnits dialog_base_units(const QFont& font);
// A template's point size is its size at the standard desktop font: Qt's own general font when
// no desktop sets one. Desktops that enlarge the general font (rather than the DPI) scale the
// dialog's font, and with it its dialog units, by the desktop's size over this one.
inline constexpr double kStandardDesktopPoints = 9.0;
double desktop_font_scale();
// The font a dialog template resolves to, scaled by desktop_font_scale().
QFont dialog_font(const rc::DialogTemplate& dialog_template);
// Builds the dialog widget and its controls from `dialog_template`; nullptr (with a message on
// stderr) when a control class is not supported.
std::shared_ptr<WindowRecord> build_dialog(const rc::DialogTemplate& dialog_template, QWidget* parent_widget,
                                           bool modal);

}  // namespace afx::detail
