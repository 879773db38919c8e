// The application object and the program entry that runs it.
#pragma once

#include <string>

#include "afx/wnd.h"

class CWinApp : public CCmdTarget {
public:
    // Registers the one application object; a second one fails loudly. With `appName` NULL the
    // name is the executable's file name without its extension.
    explicit CWinApp(LPCTSTR appName = NULL);
    ~CWinApp() override;

    // Called by the entry with the process's arguments before any window system is reached, so
    // that a command line can be answered without a display. FALSE ends the process at once
    // with exit status *pExitCode; TRUE goes on to InitInstance. An override that takes
    // arguments out of argv lowers argc to match: the entry and Qt read only argv[0..argc).
    // Base: TRUE.
    virtual BOOL HandleCommandLine(int& argc, char** argv, int* pExitCode);
    // Called once by the entry. FALSE: no message loop of the framework's own runs; the entry
    // calls ExitInstance and the process exits with its result.
    virtual BOOL InitInstance();
    // Its result is the process's exit status. Base: 0.
    virtual int ExitInstance();

    // Decodes icon resource `id` into a framework-owned icon, never destroyed; NULL if absent.
    HICON LoadIcon(UINT id) const;

    // ID_HELP: no help content belongs to the program; shows a small modal box, owned by the
    // main window, with the product name and version from the version information.
    void OnHelp();

    LPCTSTR m_pszAppName;
    CWnd* m_pMainWnd;  // cleared by the framework when the main window is destroyed

    DECLARE_MESSAGE_MAP()

private:
    std::string m_appName;
};

// The one application object, or NULL before it is constructed.
CWinApp* AfxGetApp();

namespace afx {
// The program entry: gives the arguments to HandleCommandLine, creates the QApplication (or uses the one that exists),
// gives Qt the application's name and version, routes SIGINT and SIGTERM to the main window as the window manager's
// close, calls InitInstance, runs the loop while a main window exists if it returned TRUE, then ExitInstance. Returns
// ExitInstance's result. `main` in tellvane_afx_main calls it.
int run_application(int argc, char** argv);
// Settings for Qt's display that must precede the QApplication; run_application applies them, and
// so must anything else that creates the QApplication for the framework's windows.
void choose_display_options();
// For a program with a window that repaints much of itself every display frame (a list that
// scrolls by several rows a frame): on X11 its pixels then go to the server through shared
// memory rather than over the connection. Called before choose_display_options.
void prefer_shared_memory_pixels();
}  // namespace afx
