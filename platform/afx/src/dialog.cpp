// CDialog: modal and modeless dialogs from the module's templates, and data exchange.
#include <QEventLoop>
#include <QGuiApplication>
#include <QWidget>

#include <cstdio>

#include "internal.h"

using namespace afx::detail;

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

BOOL CDialog::CreateFromTemplate(UINT templateId, CWnd* parent, bool modal) {
    if (GetSafeHwnd())
        FailLoudly("CDialog: the dialog object already has a window");
    const rc::DialogTemplate* found = afx::FindDialogTemplate(templateId);
    if (!found) {
        std::fprintf(stderr, "afx: dialog template %u is not among the module's resources\n", templateId);
        return FALSE;
    }
    std::shared_ptr<WindowRecord> parentRecord = LookupAttached(parent);
    QWidget* parentWidget = parentRecord && parentRecord->widget ? parentRecord->widget->window() : nullptr;
    std::shared_ptr<WindowRecord> record = BuildDialog(*found, parentWidget, modal);
    if (!record)
        return FALSE;
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    Attach(*record, *this);
    record->ownsWindowObject = true;

    if (OnInitDialog()) {
        if (WindowRecord* first = NextTabItem(*record, nullptr, false))
            FocusRecord(*first, Qt::OtherFocusReason);
    }
    if (!LookupAttached(this))
        return FALSE;  // OnInitDialog destroyed the window
    UpdateDefaultButtonLook(*record);
    if (!record->dialog.ended && (modal || (record->style & WS_VISIBLE))) {
        QWidget* widget = record->widget.data();
        widget->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            widget->raise();  // the offscreen platform has no stacking and warns about it
        widget->activateWindow();
    }
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    if (!CreateFromTemplate(m_nIDTemplate, m_pParentWnd, true))
        return -1;
    std::shared_ptr<WindowRecord> record = LookupAttached(this);
    if (record && !record->dialog.ended) {
        QEventLoop loop;
        record->dialog.loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        record->dialog.loop = nullptr;
    }
    // A loop ended without EndDialog (the application quitting) has no end code: -1.
    int code = record && record->dialog.ended ? record->dialog.endCode : -1;
    if (record && record->alive)
        DestroyWindowTree(*record);
    return code;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) { return CreateFromTemplate(templateId, parent, false); }

BOOL CDialog::Create() { return CreateFromTemplate(m_nIDTemplate, m_pParentWnd, false); }

void CDialog::GotoDlgCtrl(CWnd* control) {
    std::shared_ptr<WindowRecord> record = LookupAttached(this);
    if (!record)
        return;
    RequireOwnerThread(*record, "CDialog::GotoDlgCtrl");
    std::shared_ptr<WindowRecord> target = LookupAttached(control);
    if (!target || target->parent != record.get())
        FailLoudly("CDialog::GotoDlgCtrl: the control is not a child of this dialog");
    FocusRecord(*target, Qt::TabFocusReason);
    UpdateDefaultButtonLook(*record);
}

void CDialog::EndDialog(int result) {
    std::shared_ptr<WindowRecord> record = LookupAttached(this);
    if (!record)
        return;
    RequireOwnerThread(*record, "CDialog::EndDialog");
    record->dialog.ended = true;
    record->dialog.endCode = result;
    if (record->dialog.loop)
        record->dialog.loop->exit(result);
    else if (!record->dialog.modal && record->widget)
        record->widget->hide();
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(LOWORD(wParam), HIWORD(wParam)) : FALSE;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (!pDX || !pDX->m_pDlgWnd)
        FailLoudly("DDX_Control: no dialog to exchange with");
    if (control.GetSafeHwnd())
        return;  // bound by an earlier exchange
    std::shared_ptr<WindowRecord> dialog = LookupAttached(pDX->m_pDlgWnd);
    if (!dialog)
        FailLoudly("DDX_Control: the dialog has no window yet");
    for (WindowRecord* child : dialog->dialog.children) {
        if (child->id != id)
            continue;
        bool kindMatches = (child->kind == WindowKind::Button && dynamic_cast<CButton*>(&control)) ||
                           (child->kind == WindowKind::Static && dynamic_cast<CStatic*>(&control)) ||
                           (child->kind == WindowKind::ComboBox && dynamic_cast<CComboBox*>(&control)) ||
                           typeid(control) == typeid(CWnd);
        if (!kindMatches)
            FailLoudly("DDX_Control: control " + std::to_string(id) + " is of another kind than the object bound to it");
        {
            std::lock_guard lock(RegistryMutex());
            if (child->object)
                FailLoudly("DDX_Control: control " + std::to_string(id) + " is already bound to another object");
        }
        Attach(*child, control);
        return;
    }
    FailLoudly("DDX_Control: the dialog has no control with id " + std::to_string(id));
}
