#include "Tellvane.h"

#include "TellvaneDlg.h"

#include <iostream>

#include "command_line.h"

// clang-format off
BEGIN_MESSAGE_MAP(CTellvaneApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()
// clang-format on

CTellvaneApp::CTellvaneApp() : CWinApp(NULL)
{}

CTellvaneApp::~CTellvaneApp() = default;

CTellvaneApp theApp;

BOOL CTellvaneApp::HandleCommandLine(int argc, char** argv, int* pExitCode)
{
    std::optional<int> answered = tellvane::answer_command_line(argc, argv, std::cout, std::cerr);
    if (!answered)
        return TRUE;
    *pExitCode = *answered;
    return FALSE;
}

BOOL CTellvaneApp::InitInstance()
{
    CTellvaneDlg dlg(NULL);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // The dialog has ended: no message loop of the application's own follows.
    return FALSE;
}
