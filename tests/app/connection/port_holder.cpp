// Another program on the same port: opens the port named by its argument, reports "1" (held)
// or "0" (refused) on standard output, and keeps the port until its standard input closes.
#include <unistd.h>

#include "win32/windows.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    HANDLE port =
        CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    const char held = port == INVALID_HANDLE_VALUE ? '0' : '1';
    if (write(STDOUT_FILENO, &held, 1) != 1)
        return 3;
    char ignored;
    while (read(STDIN_FILENO, &ignored, 1) > 0) {}
    if (port != INVALID_HANDLE_VALUE)
        CloseHandle(port);
    return held == '1' ? 0 : 1;
}
