// Device contexts: painting a window inside WM_PAINT.
#pragma once

#include "afx/types.h"

class CWnd;

class CDC {
public:
    CDC() : m_hDC(NULL) {}
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC() = default;

    HDC GetSafeHdc() const { return m_hDC; }
    // Draws `icon` at its SM_CXICON x SM_CYICON size with its top-left corner at (x, y).
    BOOL DrawIcon(int x, int y, HICON icon);

    HDC m_hDC;
};

// The paint context of a window while it lives. Inside a paint event it paints the widget;
// outside one (a WM_PAINT sent by hand) it paints into an offscreen image of the client size.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;

private:
    HWND m_hWnd;
};
