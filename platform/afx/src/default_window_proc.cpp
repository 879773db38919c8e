// What each kind of window does with a message that no message map handled.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cstring>

#include "internal.h"

namespace afx::detail {
namespace {

LRESULT SetText(WindowRecord& record, LPARAM lParam) {
    const char* text = reinterpret_cast<const char*>(lParam);
    if (record.kind == WindowKind::Static) {
        ApplyStaticText(record, text ? text : "");
        return TRUE;
    }
    record.SetText(text ? text : "");
    QWidget* widget = record.widget.data();
    if (!widget)
        return TRUE;
    QString qtext = QString::fromUtf8(record.Text());
    switch (record.kind) {
    case WindowKind::Dialog:
        widget->setWindowTitle(qtext);
        break;
    case WindowKind::Button:
        static_cast<QPushButton*>(widget)->setText(qtext);
        break;
    case WindowKind::Static:
        break;  // handled above
    case WindowKind::ComboBox:
        if (QLineEdit* edit = static_cast<QComboBox*>(widget)->lineEdit())
            edit->setText(qtext);
        break;
    }
    return TRUE;
}

LRESULT GetText(WindowRecord& record, WPARAM maxCount, LPARAM lParam) {
    char* buffer = reinterpret_cast<char*>(lParam);
    if (!buffer || maxCount == 0)
        return 0;
    std::string text = record.Text();
    std::size_t count = std::min<std::size_t>(text.size(), maxCount - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<LRESULT>(count);
}

// The dialog manager's close: the cancel command, unless a disabled cancel button forbids it.
LRESULT CloseDialog(WindowRecord& record) {
    for (WindowRecord* child : record.dialog.children) {
        if (child->id == IDCANCEL && (child->style & WS_DISABLED)) {
            QApplication::beep();
            return 0;
        }
    }
    if (auto self = Lookup(&record))
        Post(self, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
}

LRESULT EraseIconBackground(WindowRecord& record, WPARAM wParam) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    if (!IsLiveDeviceContext(dc) || !dc->painter || !record.widget)
        return 0;
    QRect area(QPoint(0, 0), ClientSize(record));
    dc->painter->fillRect(area, record.widget->palette().window());
    return 1;
}

}  // namespace

LRESULT DefaultWindowProc(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT:
        return SetText(record, lParam);
    case WM_GETTEXT:
        return GetText(record, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(record.Text().size());
    case WM_PAINT:
        ObjectFor(record)->CWnd::OnPaint();
        return 0;
    case WM_ICONERASEBKGND:
        return EraseIconBackground(record, wParam);
    case WM_CLOSE:
        return record.kind == WindowKind::Dialog ? CloseDialog(record) : 0;
    default:
        return 0;
    }
}

}  // namespace afx::detail
