// Windows: a CWnd is the C++ object attached to a window (a widget plus its window record).
#pragma once

#include <string>

#include "afx/constants.h"
#include "afx/message_map.h"
#include "afx/types.h"

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;

    // The attached window, or NULL. Safe on any thread.
    HWND GetSafeHwnd() const;

    // --- Text. SetWindowText is a sent WM_SETTEXT: from another thread it returns once the
    // text is applied (or at once, returning without effect, if the window is gone). A static
    // of the framework's own class takes it on the sending thread while the owner sleeps in its
    // event loop, with the owner woken at most once per display frame to repaint. GetWindowText on the owner thread
    // sends WM_GETTEXT; on any other thread it reads the text last applied, without waiting for the owner.
    void SetWindowText(LPCTSTR text);
    int GetWindowText(LPTSTR buffer, int maxCount) const;  // copies at most maxCount-1 bytes + NUL
    void GetWindowText(std::string& text) const;
    int GetWindowTextLength() const;

    // --- Messages. SendMessage on the owner thread calls the window procedure directly; from
    // another thread it blocks until the owner's event loop (any nesting) has handled it, and
    // returns 0 if the window is destroyed meanwhile. PostMessage queues and returns; posted
    // messages arrive in order. Both return 0/FALSE for a window that no longer exists.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // --- State. These touch the widget and must run on the owner thread (the call fails
    // loudly otherwise): post a message to the window from other threads.
    // Returns nonzero if the window was disabled before. Disabling the focused control leaves
    // no control focused, as the dialog manager does.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;  // any thread
    BOOL ShowWindow(int command);  // SW_*: returns nonzero if it was visible before
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    DWORD GetStyle() const;    // any thread
    DWORD GetExStyle() const;  // any thread
    void GetClientRect(LPRECT rect) const;
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    HICON SetIcon(HICON icon, BOOL bigIcon);  // returns the icon it replaces
    HICON GetIcon(BOOL bigIcon) const;
    BOOL DestroyWindow();

    // --- Focus. GetFocus gives the focused window of this thread, NULL when no window of the
    // framework has the focus. A window without a C++ object of its own gets a temporary one,
    // owned by the framework and valid while the window lives.
    static CWnd* GetFocus();
    CWnd* SetFocus();  // returns the window that had the focus, or NULL

    // --- Dialog children.
    int GetDlgCtrlID() const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    // The next (or previous) visible, enabled WS_TABSTOP control in template order, wrapping;
    // the control itself when no other qualifies. With `control` NULL the search starts
    // before the first (after the last) control.
    CWnd* GetNextDlgTabItem(CWnd* control, BOOL previous = FALSE) const;

    // --- Hints for people. A tooltip shows when the pointer rests on the window; an accessible
    // description is what a screen reader says after the window's name and role. Neither
    // touches the window's text, which stays its accessible name. NULL or "" removes the hint.
    // Owner thread only.
    void SetToolTipText(LPCTSTR text);
    void SetAccessibleDescription(LPCTSTR text);

    // Modal box owned by this window: the caption as title (NULL: "Error"), the text, one OK
    // button, no icon. Messages sent from other threads are handled while it is open.
    int MessageBox(LPCTSTR text, LPCTSTR caption = NULL, UINT type = MB_OK);
    // The same box with a further line under the text, smaller (Qt's informative text); NULL
    // or empty shows none.
    int MessageBox(LPCTSTR text, LPCTSTR caption, UINT type, LPCTSTR detail);

    // The window procedure: the message map chain, then the default handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Default painting: opens and closes a paint context, drawing nothing of its own.
    void OnPaint();

    // The window's record; public so that the framework's free functions can reach it.
    HWND m_hWnd;

protected:
    // WM_COMMAND: this object's map chain; FALSE when nothing handled it.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The window class's own handling of a message (text, painting, close, ...).
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // DefWindowProc for the message now being handled.
    LRESULT Default();

    DECLARE_MESSAGE_MAP()

private:
    friend struct afx::detail::WindowRecord;
};
