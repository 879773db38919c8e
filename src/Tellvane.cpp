#include "Tellvane.h"

#include "TellvaneDlg.h"

#include <iostream>

#include "capture_option.h"
#include "capture_writer.h"
#include "command_line.h"
#include "trace_option.h"
#include "trace_writer.h"

// clang-format off
BEGIN_MESSAGE_MAP(CTellvaneApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()
// clang-format on

CTellvaneApp::CTellvaneApp() : CWinApp(NULL)
{}

CTellvaneApp::~CTellvaneApp() = default;

CTellvaneApp theApp;

namespace {

// The program's own names, as its trace words its controls and messages.
tellvane::trace::ProgramNames TraceNames()
{
    return {{{IDC_STATUS, "IDC_STATUS"},
             {IDC_START, "IDC_START"},
             {IDC_STOP, "IDC_STOP"},
             {IDC_BAUD, "IDC_BAUD"},
             {IDC_PORT, "IDC_PORT"}},
            {{WM_RECEIVER_ENDED, "WM_RECEIVER_ENDED"}}};
}

}  // namespace

BOOL CTellvaneApp::HandleCommandLine(int& argc, char** argv, int* pExitCode)
{
    std::string problem;
    std::optional<tellvane::trace::TraceOption> trace = tellvane::trace::take_trace_option(argc, argv, problem);
    std::optional<tellvane::capture::CaptureOption> capture;
    if (problem.empty())
        capture = tellvane::capture::take_capture_option(argc, argv, problem);
    std::optional<int> answered;
    if (!problem.empty()) {
        std::cerr << "tellvane: " << problem << "\n";
        answered = 2;
    } else {
        answered = tellvane::answer_command_line(argc, argv, std::cout, std::cerr);
    }
    if (answered) {
        *pExitCode = *answered;
        return FALSE;
    }
    // Started before any window opens, so that a file it cannot write ends the program first.
    // The capture after the trace: it joins a trace already listening.
    if ((trace && !tellvane::trace::start_trace(trace->path, TraceNames(), problem)) ||
        (capture && !tellvane::capture::start_capture(capture->path, problem))) {
        std::cerr << "tellvane: " << problem << "\n";
        *pExitCode = 2;
        return FALSE;
    }
    return TRUE;
}

BOOL CTellvaneApp::InitInstance()
{
    CTellvaneDlg dlg(NULL);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // The dialog has ended: no message loop of the application's own follows.
    return FALSE;
}
