// What a device name stands for.
#pragma once

#include "win32/types.h"

// Stores what the device name COMn (n 1..255, any case) names as a list of strings, each ended
// by a NUL, with one more NUL after the last; with a NULL name, the list of the COM names whose
// device is there. Returns the characters stored, both NULs included; 0 with
// ERROR_FILE_NOT_FOUND for another name, ERROR_INSUFFICIENT_BUFFER when `maxChars` is too few,
// ERROR_PATH_NOT_FOUND for the list when the port directory cannot be used (ports/port_directory.h).
// A success leaves the last error as it was.
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD maxChars);
