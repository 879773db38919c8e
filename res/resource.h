// Resource ids shared by Tellvane.rc and the program.
#pragma once

#define IDD_TELLVANE_DIALOG 102
#define IDR_MAINFRAME       128
#define IDC_STATUS          1000
#define IDC_START           1001
#define IDC_STOP            1002
#define IDC_BAUD            1003
#define IDC_PORT            1004
