// CWnd: the operations on a window, on its owner thread or, for messages and text, any thread.
#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <cstring>

#include "default_window_proc.h"
#include "dialog_keyboard.h"
#include "dispatch.h"
#include "message_box.h"
#include "message_queue.h"
#include "paint.h"
#include "trace_point.h"
#include "window_destroy.h"
#include "window_geometry.h"
#include "window_registry.h"

using namespace afx::detail;

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() : m_hWnd(nullptr)
{}

CWnd::~CWnd()
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (!record)
        return;
    if (record->owns_window_object && record->object == this && record->owner == std::this_thread::get_id())
        destroy_window_tree(*record);
    else
        detach(*record);
}

HWND CWnd::GetSafeHwnd() const
{
    // attach and detach write the handle under this lock, possibly on another thread, so it is
    // read under the same one.
    std::lock_guard lock(registry_mutex());
    return m_hWnd;
}

// --- Text.

void CWnd::SetWindowText(LPCTSTR text)
{
    // Sent as a message, so it works from any thread and a class that handles WM_SETTEXT itself
    // gets to see the text.
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

int CWnd::GetWindowText(LPTSTR buffer, int maxCount) const
{
    if (!buffer || maxCount <= 0)
        return 0;
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (!record) {
        buffer[0] = '\0';
        return 0;
    }
    // On the owner thread the window's own handlers may answer. Other threads copy the stored text
    // under its lock instead and do not wait for the owner.
    if (record->owner == std::this_thread::get_id())
        return static_cast<int>(
            dispatch(*record, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
    std::string text = record->current_text();
    // maxCount includes the terminator: "Hello" with a maxCount of 4 copies min(5, 3) = 3 bytes,
    // stores "Hel" and returns 3. The check above keeps the subtraction from wrapping at zero.
    std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(maxCount) - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

void CWnd::GetWindowText(std::string& text) const
{
    // Length and text are two separate reads, and another thread may set a text in between. The
    // copy is bounded by the first length, and the resize below drops the terminator and whatever
    // a shorter text left unused.
    int length = GetWindowTextLength();
    std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
    int copied = GetWindowText(buffer.data(), length + 1);
    buffer.resize(static_cast<std::size_t>(copied));
    text = std::move(buffer);
}

int CWnd::GetWindowTextLength() const
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (!record)
        return 0;
    if (record->owner == std::this_thread::get_id())
        return static_cast<int>(dispatch(*record, WM_GETTEXTLENGTH, 0, 0));
    return static_cast<int>(record->current_text().size());
}

// --- Messages.

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The shared pointer keeps the record valid until the trace point below, even if the owner
    // destroys the window during the send.
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (!record)
        return 0;
    // The owner calls straight through; if it queued the message and waited, it would be waiting
    // for itself.
    if (record->owner == std::this_thread::get_id())
        return dispatch(*record, message, wParam, lParam);
    LRESULT result = 0;
    // A text may be taken without a round trip to the owner thread. When set_text_in_place
    // declines, it is sent like any other message.
    if (message == WM_SETTEXT && set_text_in_place(record, reinterpret_cast<const char*>(lParam)))
        result = TRUE;
    else
        result = send_from_other_thread(record, message, wParam, lParam);
    // Trace point: a text that crossed threads, as the send returns.
    if (message == WM_SETTEXT)
        trace_step(afx::TracedStep::TextSent, [&](afx::TracedFrameworkStep& step) {
            step.window_id = record->kind != WindowKind::Dialog ? record->id : 0;
            step.message = message;
            step.text = reinterpret_cast<const char*>(lParam);
            step.result = result;
        });
    return result;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    // Without a window the result is FALSE, but the attempt is still traced, with window id 0.
    BOOL result = record ? post(record, message, wParam, lParam) : FALSE;
    trace_step(afx::TracedStep::MessagePosted, [&](afx::TracedFrameworkStep& step) {  // trace point
        step.window_id = record && record->kind != WindowKind::Dialog ? record->id : 0;
        step.message = message;
        step.wparam = wParam;
        step.lparam = lParam;
        step.result = result;
    });
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        // Trace point: before the handler, whose own calls follow it.
        trace_step(afx::TracedStep::Command, [&](afx::TracedFrameworkStep& step) {
            step.window_id = GetDlgCtrlID();
            step.message = message;
            step.wparam = wParam;
            step.lparam = lParam;
        });
        // A command goes to OnCommand first and reaches the default procedure only when nobody
        // there takes it. Other messages go to the message map below, where a found entry's result
        // is final: the default procedure then runs only if the handler calls it, for instance
        // through Default.
        if (OnCommand(wParam, lParam))
            return 0;
        return DefWindowProc(message, wParam, lParam);
    }
    if (const afx::MessageMapEntry* entry = find_entry(GetMessageMap(), message, 0, 0))
        return entry->invoke(*this, wParam, lParam);
    return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    // The low word is the control's id and the high word the notification code: 0x000103E9 is code
    // 1 from control 1001.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    return record ? default_window_proc(*record, message, wParam, lParam) : 0;
}

LRESULT CWnd::Default()
{
    // Passes on the message being handled with its original parameters, so a handler need not
    // rebuild them. Outside a message there is nothing to repeat and the result is 0.
    const MessageFrame* frame = current_message();
    return frame ? DefWindowProc(frame->message, frame->wparam, frame->lparam) : 0;
}

void CWnd::OnPaint()
{
    CPaintDC dc(this);
}

// --- State.

namespace {

// A window that is not attached gives nullptr on any thread, and the callers turn that into their
// neutral result. The thread check fails loudly only for a live window.
std::shared_ptr<WindowRecord> owned_record(const CWnd* window, const char* operation)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(window);
    if (record)
        require_owner_thread(*record, operation);
    return record;
}

bool has_focus_within(QWidget* widget)
{
    // Asks the top-level window rather than the application, so the answer holds while that window
    // is inactive too. A focused descendant counts, such as the edit field inside a combo box.
    QWidget* focus = widget->window()->focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

}  // namespace

// Returns whether the window was disabled before, not whether the call worked: enabling a disabled
// window twice gives TRUE, then FALSE.
BOOL CWnd::EnableWindow(BOOL enable)
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::EnableWindow");
    if (!record)
        return FALSE;
    DWORD before = record->style.load();
    BOOL was_disabled = (before & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        record->style &= ~WS_DISABLED;
    else
        record->style |= WS_DISABLED;
    if (QWidget* widget = record->widget.data()) {
        // Qt would hand the focus to the next control; the dialog manager leaves nobody
        // focused instead. The dialog frame holding the focus stands for "nobody".
        if (!enable && !widget->isWindow() && has_focus_within(widget))
            widget->window()->setFocus(Qt::OtherFocusReason);
        // Must follow the focus change above: on disabling a focused widget Qt moves the focus on
        // by itself.
        widget->setEnabled(enable != FALSE);
        if (WindowRecord* dialog = dialog_of(*record))
            update_default_button_look(*dialog);
    }
    return was_disabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    // Looks at the window's own style bit only, so a control in a disabled dialog still counts as
    // enabled. The style is atomic, which lets any thread ask.
    return record && !(record->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int command)
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::ShowWindow");
    if (!record || !record->widget)
        return FALSE;
    QWidget* widget = record->widget.data();
    // The earlier state comes from the window's own style bit: a control shown inside a hidden
    // dialog counts as visible here, while IsWindowVisible asks Qt, which also needs the parents
    // shown.
    BOOL was_visible = (record->style & WS_VISIBLE) ? TRUE : FALSE;
    switch (command) {
    case SW_HIDE:
        // As in EnableWindow, the focus goes to the top-level window before the control
        // disappears, or Qt would give it to the next control.
        if (!widget->isWindow() && has_focus_within(widget))
            widget->window()->setFocus(Qt::OtherFocusReason);
        record->style &= ~WS_VISIBLE;
        widget->hide();
        break;
    case SW_MINIMIZE:
        // A minimised window keeps WS_VISIBLE; only hiding clears it.
        record->style |= WS_VISIBLE;
        widget->showMinimized();
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        record->style |= WS_VISIBLE;
        // Only a top-level window has a minimised state to leave; a control is simply shown.
        widget->isWindow() ? widget->showNormal() : widget->show();
        break;
    default:
        record->style |= WS_VISIBLE;
        widget->show();
        break;
    }
    return was_visible;
}

BOOL CWnd::IsWindowVisible() const
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::IsWindowVisible");
    return record && record->widget && record->widget->isVisible() ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::IsIconic");
    // The hook table is asked before the widget, so a window can be iconic while its widget is not
    // minimised.
    return record && is_minimized(*record) ? TRUE : FALSE;
}

DWORD CWnd::GetStyle() const
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    return record ? record->style.load() : 0;
}

DWORD CWnd::GetExStyle() const
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    return record ? record->ex_style : 0;
}

void CWnd::GetClientRect(LPRECT rect) const
{
    if (!rect)
        return;
    *rect = RECT{0, 0, 0, 0};
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::GetClientRect");
    if (!record)
        return;
    QSize size = client_size(*record);
    // The client area starts at 0,0, so right and bottom equal its size: 320 by 200 gives {0, 0,
    // 320, 200}.
    rect->right = size.width();
    rect->bottom = size.height();
}

void CWnd::Invalidate(BOOL)
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::Invalidate");
    // Only schedules a paint, and Qt merges several requests into one. UpdateWindow paints before
    // it returns.
    if (record && record->widget)
        record->widget->update();
}

void CWnd::UpdateWindow()
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::UpdateWindow");
    if (record && record->widget)
        record->widget->repaint();
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::SetIcon");
    if (!record)
        return nullptr;
    HICON& slot = bigIcon ? record->big_icon : record->small_icon;
    HICON previous = slot;
    // A handle that is not a live icon is stored as null, which empties the slot.
    slot = is_live_icon(icon) ? icon : nullptr;
    if (QWidget* widget = record->widget.data()) {
        QIcon window_icon;
        // setWindowIcon replaces the whole icon, so it is rebuilt from both slots on each change.
        // Each icon offers both of its sizes and Qt picks the one that fits.
        for (HICON each : {record->big_icon, record->small_icon}) {
            if (each) {
                window_icon.addPixmap(QPixmap::fromImage(each->large));
                window_icon.addPixmap(QPixmap::fromImage(each->small));
            }
        }
        widget->setWindowIcon(window_icon);
    }
    // The replaced icon is handed back, not freed.
    return previous;
}

HICON CWnd::GetIcon(BOOL bigIcon) const
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    return record ? (bigIcon ? record->big_icon : record->small_icon) : nullptr;
}

BOOL CWnd::DestroyWindow()
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::DestroyWindow");
    if (!record)
        return FALSE;
    // This clears the object's handle, so a second call finds no window and returns FALSE.
    destroy_window_tree(*record);
    return TRUE;
}

// --- Focus and dialog children.

CWnd* CWnd::GetFocus()
{
    WindowRecord* record = focused_record();
    return record ? object_for(*record) : nullptr;
}

CWnd* CWnd::SetFocus()
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::SetFocus");
    // Read before the focus moves, and returned even when this object has no window.
    CWnd* previous = GetFocus();
    if (record)
        focus_record(*record, Qt::OtherFocusReason);
    return previous;
}

int CWnd::GetDlgCtrlID() const
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    return record ? record->id : 0;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::GetDlgItem");
    if (!record)
        return nullptr;
    // Searches direct children only, in template order, so the first one wins when several share
    // an id.
    for (WindowRecord* child : record->dialog.children)
        if (child->id == id)
            return object_for(*child);
    return nullptr;
}

CWnd* CWnd::GetParent() const
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::GetParent");
    return record && record->parent ? object_for(*record->parent) : nullptr;
}

CWnd* CWnd::GetNextDlgTabItem(CWnd* control, BOOL previous) const
{
    std::shared_ptr<WindowRecord> record = owned_record(this, "CWnd::GetNextDlgTabItem");
    if (!record)
        return nullptr;
    WindowRecord* dialog = dialog_of(*record);
    if (!dialog)
        return nullptr;
    const WindowRecord* from = nullptr;
    // A null control starts the search from no particular item. One that has no window, or is not
    // a direct child of this dialog, ends it with nullptr.
    if (control) {
        std::shared_ptr<WindowRecord> control_record = lookup_attached(control);
        if (!control_record || control_record->parent != dialog)
            return nullptr;
        // The raw pointer outlives control_record; the registry's own reference keeps the record
        // in place for the search.
        from = control_record.get();
    }
    WindowRecord* next = next_tab_item(*dialog, from, previous != FALSE);
    return next ? object_for(*next) : nullptr;
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT)
{
    // An object without a window may still show a box, which then has no owner and no thread
    // check.
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (record)
        require_owner_thread(*record, "CWnd::MessageBox");
    // The top-level window becomes the owner, so a box opened from a control belongs to its
    // dialog.
    QWidget* owner = record && record->widget ? record->widget->window() : nullptr;
    return show_message_box(owner, text ? text : "", caption ? caption : "Error");
}
