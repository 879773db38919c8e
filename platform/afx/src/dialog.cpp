// CDialog: modal and modeless dialogs from the module's templates, and data exchange.
#include <QEventLoop>
#include <QGuiApplication>
#include <QWidget>

#include <cstdio>

#include "dialog_keyboard.h"
#include "dialog_template.h"
#include "fail_loudly.h"
#include "trace_point.h"
#include "window_destroy.h"
#include "window_registry.h"

using namespace afx::detail;

// Runs a dialog's life from template to end code. CreateFromTemplate builds the record and widget,
// attaches them to the CDialog object, and lets OnInitDialog fill the controls before the window
// is shown. DoModal then waits in a local event loop until EndDialog stores the result and stops
// it, while Create returns at once. The record's ended flag, end code and loop pointer link these
// calls. UpdateData drives DoDataExchange in both directions, and DDX_Control binds control
// objects on the first pass.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent)
{}

CDialog::~CDialog() = default;

BOOL CDialog::CreateFromTemplate(UINT templateId, CWnd* parent, bool modal)
{
    if (GetSafeHwnd())
        fail_loudly("CDialog: the dialog object already has a window");
    const rc::DialogTemplate* found = afx::find_dialog_template(templateId);
    if (!found) {
        std::fprintf(stderr, "afx: dialog template %u is not among the module's resources\n", templateId);
        return FALSE;
    }
    // A missing parent window is allowed and gives an unparented dialog. A parent that is itself a
    // child widget is replaced by its top-level window.
    std::shared_ptr<WindowRecord> parent_record = lookup_attached(parent);
    QWidget* parent_widget = parent_record && parent_record->widget ? parent_record->widget->window() : nullptr;
    std::shared_ptr<WindowRecord> record = build_dialog(*found, parent_widget, modal);
    if (!record)
        return FALSE;
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    attach(*record, *this);
    record->owns_window_object = true;

    // A TRUE result asks for the focus to go to the first control that can take it; a handler that
    // has placed the focus itself returns FALSE to keep it.
    if (OnInitDialog()) {
        if (WindowRecord* first = next_tab_item(*record, nullptr, false))
            focus_record(*first, Qt::OtherFocusReason);
    }
    if (!lookup_attached(this))
        return FALSE;  // OnInitDialog destroyed the window
    update_default_button_look(*record);
    // A dialog that called EndDialog during OnInitDialog is not shown. A modeless one also stays
    // hidden unless its template has WS_VISIBLE, and creation still reports TRUE.
    if (!record->dialog.ended && (modal || (record->style & WS_VISIBLE))) {
        QWidget* widget = record->widget.data();
        widget->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            widget->raise();  // the offscreen platform has no stacking and warns about it
        widget->activateWindow();
    }
    return TRUE;
}

INT_PTR CDialog::DoModal()
{
    if (!CreateFromTemplate(m_nIDTemplate, m_pParentWnd, true))
        return -1;
    // The shared pointer keeps the record readable after the loop, even if a handler destroyed the
    // window meanwhile.
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    // If OnInitDialog already ended the dialog, the loop is skipped: EndDialog ran before there
    // was a loop to stop, so nothing would end this one.
    if (record && !record->dialog.ended) {
        QEventLoop loop;
        record->dialog.loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        // The loop lives on this stack frame, so the pointer must be cleared before the block
        // ends, or a later EndDialog would use a dead object.
        record->dialog.loop = nullptr;
    }
    // A loop ended without EndDialog (the application quitting) has no end code: -1.
    int code = record && record->dialog.ended ? record->dialog.end_code : -1;
    if (record && record->alive)
        destroy_window_tree(*record);
    return code;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    return CreateFromTemplate(templateId, parent, false);
}

BOOL CDialog::Create()
{
    return CreateFromTemplate(m_nIDTemplate, m_pParentWnd, false);
}

void CDialog::GotoDlgCtrl(CWnd* control)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (!record)
        return;
    require_owner_thread(*record, "CDialog::GotoDlgCtrl");
    std::shared_ptr<WindowRecord> target = lookup_attached(control);
    // Only direct children are accepted; a null or unattached control fails loudly too.
    if (!target || target->parent != record.get())
        fail_loudly("CDialog::GotoDlgCtrl: the control is not a child of this dialog");
    focus_record(*target, Qt::TabFocusReason);
    update_default_button_look(*record);
}

void CDialog::EndDialog(int result)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (!record)
        return;
    require_owner_thread(*record, "CDialog::EndDialog");
    trace_step(afx::TracedStep::DialogEnded, [&](afx::TracedFrameworkStep& step) {  // trace point
        step.window_id = record->id;
        step.result = result;
    });
    // The flag and code are set before the loop is told to exit, because DoModal takes its result
    // from the record and ignores what exec returned.
    record->dialog.ended = true;
    record->dialog.end_code = result;
    // A modeless dialog is only hidden, so its owner must still destroy it. A modal one without a
    // loop needs just the flag, which DoModal checks before waiting.
    if (record->dialog.loop)
        record->dialog.loop->exit(result);
    else if (!record->dialog.modal && record->widget)
        record->widget->hide();
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*)
{}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The dialog's own handlers come first; a command they leave goes to the application as id
    // (low word) and notification code (high word).
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(LOWORD(wParam), HIWORD(wParam)) : FALSE;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    if (!pDX || !pDX->m_pDlgWnd)
        fail_loudly("DDX_Control: no dialog to exchange with");
    // DoDataExchange runs again on each UpdateData, so a control that already has its window must
    // pass through unchanged.
    if (control.GetSafeHwnd())
        return;  // bound by an earlier exchange
    std::shared_ptr<WindowRecord> dialog = lookup_attached(pDX->m_pDlgWnd);
    if (!dialog)
        fail_loudly("DDX_Control: the dialog has no window yet");
    for (WindowRecord* child : dialog->dialog.children) {
        if (child->id != id)
            continue;
        // A plain CWnd may bind to a control of whatever kind, but the typeid test is exact: a
        // class derived from CWnd must also derive from the class matching the control.
        bool kind_matches = (child->kind == WindowKind::Button && dynamic_cast<CButton*>(&control)) ||
                            (child->kind == WindowKind::Static && dynamic_cast<CStatic*>(&control)) ||
                            (child->kind == WindowKind::ComboBox && dynamic_cast<CComboBox*>(&control)) ||
                            typeid(control) == typeid(CWnd);
        if (!kind_matches)
            fail_loudly("DDX_Control: control " + std::to_string(id) +
                        " is of another kind than the object bound to it");
        {
            std::lock_guard lock(registry_mutex());
            if (child->object)
                fail_loudly("DDX_Control: control " + std::to_string(id) + " is already bound to another object");
        }
        attach(*child, control);
        return;
    }
    fail_loudly("DDX_Control: the dialog has no control with id " + std::to_string(id));
}
