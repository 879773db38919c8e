// What each kind of window does with a message that no message map handled.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cstring>

#include "control_behaviour.h"
#include "default_window_proc.h"
#include "message_queue.h"
#include "paint.h"
#include "window_geometry.h"
#include "window_registry.h"

namespace afx::detail {
namespace {

// Supplies the fallback answers for window messages, with default_window_proc choosing a helper by
// message number. Text is kept in the window's record, and the Qt widget is brought into line
// after each change, so reads go to the record and work without a widget. Closing a dialog does
// not destroy it here but is turned into a cancel command.
LRESULT set_text(WindowRecord& record, LPARAM lparam)
{
    const char* text = reinterpret_cast<const char*>(lparam);
    if (record.kind == WindowKind::Static) {
        apply_static_text(record, text ? text : "");
        return TRUE;
    }
    // The record takes the text before the widget is checked, so a later WM_GETTEXT finds it even
    // when the widget is gone. A null pointer stores an empty text.
    record.set_text(text ? text : "");
    QWidget* widget = record.widget.data();
    if (!widget)
        return TRUE;
    QString qtext = QString::fromUtf8(record.current_text());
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
        // Qt gives a combo box a line edit only when it is editable; otherwise just the record
        // changes.
        if (QLineEdit* edit = static_cast<QComboBox*>(widget)->lineEdit())
            edit->setText(qtext);
        break;
    }
    return TRUE;
}

LRESULT get_text(WindowRecord& record, WPARAM max_count, LPARAM lparam)
{
    char* buffer = reinterpret_cast<char*>(lparam);
    if (!buffer || max_count == 0)
        return 0;
    std::string text = record.current_text();
    // One byte of max_count is kept for the terminator: "Cancel" with max_count 5 copies "Canc"
    // and returns 4.
    std::size_t count = std::min<std::size_t>(text.size(), max_count - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<LRESULT>(count);
}

// The dialog manager's close: the cancel command, unless a disabled cancel button forbids it.
LRESULT close_dialog(WindowRecord& record)
{
    for (WindowRecord* child : record.dialog.children) {
        if (child->id == IDCANCEL && (child->style & WS_DISABLED)) {
            QApplication::beep();
            return 0;
        }
    }
    // The command is posted, not dispatched, so its handler runs after this call has returned.
    if (auto self = lookup(&record))
        post(self, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
}

LRESULT erase_icon_background(WindowRecord& record, WPARAM wparam)
{
    HDC dc = reinterpret_cast<HDC>(wparam);
    if (!is_live_device_context(dc) || !dc->painter || !record.widget)
        return 0;
    QRect area(QPoint(0, 0), client_size(record));
    dc->painter->fillRect(area, record.widget->palette().window());
    return 1;
}

}  // namespace

LRESULT default_window_proc(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_SETTEXT:
        return set_text(record, lparam);
    case WM_GETTEXT:
        return get_text(record, wparam, lparam);
    case WM_GETTEXTLENGTH:
        // The length leaves out the terminator, so a caller needs a buffer one byte larger.
        return static_cast<LRESULT>(record.current_text().size());
    case WM_PAINT: {
        CPaintDC validate(object_for(record));
        return 0;
    }
    case WM_ICONERASEBKGND:
        return erase_icon_background(record, wparam);
    case WM_CLOSE:
        return record.kind == WindowKind::Dialog ? close_dialog(record) : 0;
    default:
        return 0;
    }
}

}  // namespace afx::detail
