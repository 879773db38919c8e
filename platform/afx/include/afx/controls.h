// Control objects: wrappers over a dialog's child windows, attached with DDX_Control.
#pragma once

#include <string>

#include "afx/wnd.h"

// A push button. A click (mouse, Space, Enter while it has the focus, or an assistive tool's
// press) first gives it the focus, then sends WM_COMMAND with BN_CLICKED and the button's id to
// the dialog, so a handler sees the same focus however the button was pressed.
class CButton : public CWnd {
public:
    CButton() = default;
};

// A static text; with WS_BORDER a framed box. It takes each text at once (GetWindowText on any
// thread returns it) but repaints at most once per display frame, so a fast stream of texts
// costs no more than the screen shows.
class CStatic : public CWnd {
public:
    CStatic() = default;
};

// A combo box with an editable field (CBS_DROPDOWN). Just before its list opens it sends
// WM_COMMAND with CBN_DROPDOWN and its id to the dialog, so the entries can be brought up to date.
class CComboBox : public CWnd {
public:
    CComboBox() = default;

    // Sorted insert under CBS_SORT, else append. Returns the index, or CB_ERR.
    int AddString(LPCTSTR text);
    // At `index` even under CBS_SORT; -1 appends. Returns the index, or CB_ERR if index > count.
    int InsertString(int index, LPCTSTR text);
    int DeleteString(UINT index);  // returns the remaining count, or CB_ERR
    void ResetContent();
    int GetCount() const;
    // Copies entry `index` into `text`; returns its length, or CB_ERR.
    int GetLBText(int index, std::string& text) const;
    // Gives entry `index` a tooltip and an accessible description, both `text` (NULL or "":
    // none), leaving the entry's text as it is. Returns `index`, or CB_ERR.
    int SetItemDescription(int index, LPCTSTR text);

    // Selects entry `index` and copies its text into the field. -1, or an index past the end,
    // clears the selection and the field and returns CB_ERR; otherwise returns `index`.
    int SetCurSel(int index);
    // The selected entry, or CB_ERR. Typing in the field clears the selection until an entry is
    // picked again.
    int GetCurSel() const;
};
