// Found through INCLUDE_DIRS, not beside the script.
#pragma once
#define IDD_EMPTY  200
#define IDD_SHAPES 201
#define IDC_BASE   300
