// Constants that resource scripts use for styles, ids and version fields,
// with their documented values. Plain object-like #defines so that both the
// resource compiler and C++ code can read this header.
#pragma once

// Window styles
#define WS_POPUP        0x80000000
#define WS_CHILD        0x40000000
#define WS_VISIBLE      0x10000000
#define WS_DISABLED     0x08000000
#define WS_CAPTION      0x00C00000
#define WS_BORDER       0x00800000
#define WS_VSCROLL      0x00200000
#define WS_HSCROLL      0x00100000
#define WS_SYSMENU      0x00080000
#define WS_GROUP        0x00020000
#define WS_TABSTOP      0x00010000
#define WS_EX_APPWINDOW 0x00040000

// Dialog styles
#define DS_SETFONT    0x40
#define DS_MODALFRAME 0x80

// Button, static and combo box styles
#define BS_PUSHBUTTON    0x0
#define BS_DEFPUSHBUTTON 0x1
#define SS_LEFT          0x0
#define CBS_SIMPLE       0x1
#define CBS_DROPDOWN     0x2
#define CBS_DROPDOWNLIST 0x3
#define CBS_AUTOHSCROLL  0x40
#define CBS_SORT         0x100

// Command and control ids of the dialog manager
#define IDOK     1
#define IDCANCEL 2

// Languages
#define LANG_ENGLISH       0x09
#define SUBLANG_ENGLISH_US 0x01

// Version information
#define VS_VERSION_INFO    1
#define VS_FF_DEBUG        0x1
#define VS_FF_PRERELEASE   0x2
#define VS_FF_PATCHED      0x4
#define VS_FF_PRIVATEBUILD 0x8
#define VS_FF_INFOINFERRED 0x10
#define VS_FF_SPECIALBUILD 0x20
#define VOS__WINDOWS32     0x4
#define VOS_NT_WINDOWS32   0x40004
#define VFT_APP            0x1
#define VFT_DLL            0x2
#define VFT2_UNKNOWN       0x0
