// The dialog manager's keyboard: Enter, Esc, Tab, Shift+Tab and F1 with Windows' rules, taken
// before Qt's own focus chain and default-button logic can act on them.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "dialog_keyboard.h"
#include "dispatch.h"
#include "window_registry.h"

namespace afx::detail {
namespace {

// Filters key and focus events for a dialog and its controls, turning navigation keys into focus
// moves, button clicks or WM_COMMAND messages. install_dialog_keyboard puts one filter on the
// dialog's widget and on its children. Each key is first claimed as a shortcut override and then
// acted on at the key press. Tab order follows the dialog's child list through next_tab_item, and
// focused_record maps Qt's focus back to a window record. Focus changes also refresh which button
// is drawn as the default.
class DialogKeyboard final : public QObject {
public:
    // The dialog is held weakly, so the filter does not prolong the record's life; the parent
    // widget owns the filter and deletes it.
    DialogKeyboard(std::weak_ptr<WindowRecord> dialog, QObject* parent) : QObject(parent), dialog_(std::move(dialog)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            if (std::shared_ptr<WindowRecord> dialog = live())
                update_default_button_look(*dialog);
            // The event is passed on, since the widget still has to handle gaining the focus.
            return false;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        std::shared_ptr<WindowRecord> dialog = live();
        if (!dialog)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        Action action = action_for(*key);
        // Keys without a dialog meaning go on to the control, so typing and arrow keys work as
        // usual.
        if (action == Action::None)
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the key, so no shortcut takes it before the key press reaches us.
            event->accept();
            return true;
        }
        perform(*dialog, action, watched);
        return true;
    }

private:
    enum class Action { None, Next, Previous, Enter, Cancel, Help };

    static Action action_for(const QKeyEvent& key)
    {
        // The keypad flag is dropped so that Enter on the numeric keypad, which Qt reports with
        // it, counts as unmodified.
        Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
        switch (key.key()) {
        case Qt::Key_Tab:
            return modifiers == Qt::NoModifier      ? Action::Next
                   : modifiers == Qt::ShiftModifier ? Action::Previous
                                                    : Action::None;
        // Qt normally reports Shift+Tab as Key_Backtab, so both forms must lead to Previous.
        case Qt::Key_Backtab:
            return modifiers == Qt::ShiftModifier || modifiers == Qt::NoModifier ? Action::Previous : Action::None;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return modifiers == Qt::NoModifier ? Action::Enter : Action::None;
        case Qt::Key_Escape:
            return Action::Cancel;
        case Qt::Key_F1:
            return modifiers == Qt::NoModifier ? Action::Help : Action::None;
        default:
            return Action::None;
        }
    }

    static void command(WindowRecord& dialog, int id, LPARAM control)
    {
        dispatch(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), control);
    }

    void perform(WindowRecord& dialog, Action action, QObject*)
    {
        // A focus that belongs to another dialog counts as none, so Tab then starts from an end of
        // this dialog's list and Enter uses its default button.
        WindowRecord* focused = focused_record();
        if (focused && dialog_of(*focused) != &dialog)
            focused = nullptr;
        switch (action) {
        case Action::Next:
        case Action::Previous:
            // next_tab_item hands back the starting control when there is no other stop; the
            // comparison avoids focusing it again.
            if (WindowRecord* next = next_tab_item(dialog, focused, action == Action::Previous);
                next && next != focused)
                focus_record(*next, action == Action::Next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            break;
        case Action::Enter:
            // Enter presses the focused button if it is enabled. From another control, or with no
            // focus, it sends the default button's id as a command.
            if (focused && focused->kind == WindowKind::Button && focused->widget && focused->widget->isEnabled())
                static_cast<QPushButton*>(focused->widget.data())->click();
            else
                command(dialog, dialog.dialog.default_button_id, 0);
            break;
        case Action::Cancel:
            command(dialog, IDCANCEL, 0);
            break;
        case Action::Help:
            command(dialog, static_cast<int>(ID_HELP), 0);
            break;
        case Action::None:
            break;
        }
    }

    std::shared_ptr<WindowRecord> live() const
    {
        std::shared_ptr<WindowRecord> dialog = dialog_.lock();
        return dialog && dialog->alive ? dialog : nullptr;
    }

    std::weak_ptr<WindowRecord> dialog_;
};

void watch(QWidget* widget, QObject* filter)
{
    widget->installEventFilter(filter);
    // In an editable combo box the inner line edit holds the keyboard focus, so it needs the
    // filter as well.
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit())
        combo->lineEdit()->installEventFilter(filter);
}

bool eligible(const WindowRecord& control)
{
    QWidget* widget = control.widget.data();
    // isHidden is used instead of isVisible because the first focus is chosen before the dialog is
    // shown, when no child is visible yet.
    return widget && is_tab_stop(control) && !widget->isHidden() && widget->isEnabled();
}

}  // namespace

void install_dialog_keyboard(WindowRecord& dialog)
{
    QWidget* widget = dialog.widget.data();
    std::shared_ptr<WindowRecord> self = lookup(&dialog);
    if (!widget || !self)
        return;
    auto* filter = new DialogKeyboard(self, widget);
    watch(widget, filter);
    // Only children already in the list are watched, so this must run after the controls have been
    // created.
    for (WindowRecord* child : dialog.dialog.children)
        if (child->widget)
            watch(child->widget.data(), filter);
}

bool is_tab_stop(const WindowRecord& control)
{
    return (control.style & WS_TABSTOP) != 0;
}

WindowRecord* next_tab_item(const WindowRecord& dialog, const WindowRecord* from, bool previous)
{
    const std::vector<WindowRecord*>& children = dialog.dialog.children;
    const int count = static_cast<int>(children.size());
    if (count == 0)
        return nullptr;
    int start = -1;
    for (int i = 0; i < count; ++i)
        if (children[static_cast<std::size_t>(i)] == from)
            start = i;
    // A starting control that is not a child of this dialog has no place in the order, so there is
    // no next one.
    if (from && start < 0)
        return nullptr;
    // With no starting control, begin just outside the list so the first step lands on an end.
    if (start < 0)
        start = previous ? 0 : count - 1;
    // The added count keeps the index from going negative: with 3 children, going back from 0
    // gives -1, then 2. Running step up to count matters when there is no starting control, as the
    // far end of the list is reached only on the last step.
    for (int step = 1; step <= count; ++step) {
        int index = ((previous ? start - step : start + step) % count + count) % count;
        WindowRecord* candidate = children[static_cast<std::size_t>(index)];
        if (candidate != from && eligible(*candidate))
            return candidate;
    }
    // With no other eligible control the start itself is returned, even if it is not eligible;
    // without a start the result is null.
    return from ? const_cast<WindowRecord*>(from) : nullptr;
}

WindowRecord* dialog_of(WindowRecord& record)
{
    if (record.kind == WindowKind::Dialog)
        return &record;
    // Only the direct parent is looked at, so a control nested deeper belongs to no dialog here.
    return record.parent && record.parent->kind == WindowKind::Dialog ? record.parent : nullptr;
}

WindowRecord* focused_record()
{
    // Only the GUI thread has windows, so only it has a focus; other threads see none.
    if (!QApplication::instance() || QThread::currentThread() != QApplication::instance()->thread())
        return nullptr;
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        // No active window (a test run, another application in front): the focus that the
        // active modal widget, else any of our dialogs, will give back on activation.
        if (QWidget* modal = QApplication::activeModalWidget())
            focus = modal->focusWidget();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (focus)
                break;
            WindowRecord* record = top->isVisible() ? record_of_widget(top) : nullptr;
            if (record && record->kind == WindowKind::Dialog)
                focus = top->focusWidget();
        }
    }
    if (!focus)
        return nullptr;
    WindowRecord* record = record_of_widget(focus);
    // Focus on the dialog's own widget is reported as no focused control.
    if (!record || record->kind == WindowKind::Dialog)
        return nullptr;
    return record;
}

void focus_record(WindowRecord& record, Qt::FocusReason reason)
{
    QWidget* widget = record.widget.data();
    if (!widget)
        return;
    widget->setFocus(reason);
    // Moving by keyboard or GotoDlgCtrl selects an editable combo's text so typing replaces it;
    // the initial focus, given with OtherFocusReason, leaves the selection alone.
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit() && reason != Qt::OtherFocusReason)
        combo->lineEdit()->selectAll();
}

// Any push button with the focus looks like the default one; otherwise the template's default.
void update_default_button_look(WindowRecord& dialog)
{
    WindowRecord* focused = focused_record();
    bool button_focused = focused && focused->kind == WindowKind::Button && dialog_of(*focused) == &dialog;
    for (WindowRecord* child : dialog.dialog.children) {
        if (child->kind != WindowKind::Button || !child->widget)
            continue;
        // Only the look moves with the focus: default_button_id stays as it was, so the template's
        // button is marked again once the focus leaves the buttons.
        bool is_default = button_focused ? child == focused : child->id == dialog.dialog.default_button_id;
        static_cast<QPushButton*>(child->widget.data())->setDefault(is_default);
    }
}

}  // namespace afx::detail
