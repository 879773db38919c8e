// Dialogs built from the module's dialog templates, and dialog data exchange.
#pragma once

#include "afx/wnd.h"

class CDialog;

// Handed to DoDataExchange: the direction of the exchange and the dialog.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls -> members; FALSE: members -> controls
    CWnd* m_pDlgWnd;
};

// Attaches `control` to the dialog's child `id` on the first exchange; later exchanges leave
// it as it is. A missing id or a control of another kind fails loudly.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = NULL);
    ~CDialog() override;

    // Creates the window from the template, calls OnInitDialog, runs the modal loop until
    // EndDialog, destroys the window and returns the end code. -1 at once if the template is
    // missing or the window cannot be created.
    virtual INT_PTR DoModal();

    // Modeless: creates and shows the window and calls OnInitDialog, without a loop of its own.
    // EndDialog then records the code and hides the window; DestroyWindow ends it.
    BOOL Create(UINT templateId, CWnd* parent = NULL);
    BOOL Create();  // with the template given to the constructor

    // Moves the keyboard focus to `control`, one of this dialog's children, as Tab would: a
    // combo box's field is selected and a push button takes the default look. Use it before or
    // after disabling the focused control, which leaves nothing focused. Owner thread only.
    void GotoDlgCtrl(CWnd* control);

    // Ends the dialog with `result`: the modal loop returns it from DoModal.
    void EndDialog(int result);

    // Runs DoDataExchange in the given direction.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Runs the first data exchange (UpdateData(FALSE)). TRUE: the framework focuses the first
    // visible, enabled tab stop; FALSE: the handler has set the focus itself.
    virtual BOOL OnInitDialog();

    // The template id given to the constructor or to Create.
    UINT GetTemplateId() const { return m_nIDTemplate; }

protected:
    virtual void DoDataExchange(CDataExchange* pDX);  // base: nothing
    virtual void OnOK();                              // UpdateData(TRUE), then EndDialog(IDOK)
    virtual void OnCancel();                          // EndDialog(IDCANCEL)

    // Commands that the dialog's own chain leaves go on to the application object.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate;  // the template id
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateFromTemplate(UINT templateId, CWnd* parent, bool modal);
};
