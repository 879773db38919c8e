// Icons and device contexts behind HICON and HDC.
#pragma once

#include <QImage>

#include "afx/afx.h"

class QPainter;

namespace afx::detail {

struct Icon {
    QImage large;  // SM_CXICON x SM_CYICON
    QImage small;  // SM_CXSMICON x SM_CYSMICON
};
bool is_live_icon(HICON icon);
HICON load_icon_resource(UINT id);
struct DeviceContext {
    QPainter* painter = nullptr;
    QImage offscreen;  // target when not inside a paint event
};
bool is_live_device_context(HDC dc);

}  // namespace afx::detail
