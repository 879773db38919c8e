// Opens the port named on the command line and exits with 0 or the error code: another process
// trying the port.
#include "win32/windows.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 100;
    HANDLE port = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    CloseHandle(port);
    return 0;
}
