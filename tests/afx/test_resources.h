// The resource table of the framework's test executables, written by hand.
#pragma once

#include <QColor>

#include "afx/afx.h"

namespace afx_test {

// A dialog shaped like the program's: OK, a framed status static, Start, Stop, two drop-down
// combo boxes (the baud list before the port list in template order).
inline constexpr UINT kMainDialog = 300;
inline constexpr int kStatusId = 1000;
inline constexpr int kStartId = 1001;
inline constexpr int kStopId = 1002;
inline constexpr int kBaudId = 1003;
inline constexpr int kPortId = 1004;

// A dialog with a system menu, a disabled cancel button and a hidden tab stop.
inline constexpr UINT kSysMenuDialog = 301;
inline constexpr int kHiddenId = 1100;
inline constexpr int kSecondId = 1101;

// A dialog with a control class the framework does not build.
inline constexpr UINT kUnsupportedDialog = 302;

inline constexpr UINT kMissingDialog = 399;

inline constexpr UINT kIcon = 128;
inline constexpr UINT kMissingIcon = 129;
// Colours of the icon's two images (palette entries of a 16-colour icon).
inline const QColor kLargeIconColour{0x80, 0x00, 0x00};
inline const QColor kSmallIconColour{0x00, 0x80, 0x00};

const rc::DialogTemplate& MainDialogTemplate();

// A table holding nothing but dialogs: no icons and no version information.
const rc::ResourceTable& TableWithoutVersion();

}  // namespace afx_test
