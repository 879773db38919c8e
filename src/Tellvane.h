// The application object: shows the main dialog once and lets the program end with it.
#pragma once

#include "afx/afx.h"

class CTellvaneApp : public CWinApp {
public:
    CTellvaneApp();
    ~CTellvaneApp() override;

    BOOL HandleCommandLine(int& argc, char** argv, int* pExitCode) override;
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CTellvaneApp theApp;
