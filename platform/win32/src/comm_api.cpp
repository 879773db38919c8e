// The Win32 communications entry points: argument checks, then the device does the work.
#include "internal.h"
#include "layer_hooks.h"

#include <cerrno>
#include <system_error>

using namespace tellvane::win32;

namespace {
constexpr DWORD kAccessBits = GENERIC_READ | GENERIC_WRITE;

HANDLE fail_open(DWORD error, int cause = 0)
{
    fail_with_cause(error, cause);
    return INVALID_HANDLE_VALUE;
}

// A back end the installed hooks offer comes first, then the terminal COMn names.
OpenedBackend open_backend(int number, DWORD& error, int& cause)
{
    OpenedBackend opened;
    if (const LayerHooks* hooks = layer_hooks(); hooks && hooks->open_device)
        opened = hooks->open_device(number, error);
    if (opened.backend || error != ERROR_SUCCESS)
        return opened;
    const PortPath port = resolve_port(number);
    if (port.directory_error) {
        error = ERROR_PATH_NOT_FOUND;
        cause = port.directory_error;
        return opened;
    }
    opened.backend = open_termios_backend(port.path, error, cause);
    return opened;
}
}  // namespace

// Opens a serial port only, exclusively and for overlapped use.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (fileName == nullptr)
        return fail_open(ERROR_INVALID_PARAMETER);
    auto number = parse_port_name(fileName);
    if (!number)
        return fail_open(ERROR_FILE_NOT_FOUND);
    if (creationDisposition != OPEN_EXISTING || templateFile != nullptr || shareMode != 0 ||
        (desiredAccess & ~kAccessBits) != 0 || (desiredAccess & kAccessBits) == 0 ||
        (flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0)
        return fail_open(ERROR_INVALID_PARAMETER);

    DWORD error = ERROR_SUCCESS;
    int cause = 0;
    OpenedBackend opened = open_backend(*number, error, cause);
    if (!opened.backend)
        return fail_open(error, cause);

    std::shared_ptr<SerialDevice> device;
    try {
        device = std::make_shared<SerialDevice>(std::move(opened.backend), std::move(opened.observer));
    } catch (const std::system_error& failure) {
        // The device's wake-up descriptor or its monitor thread could not be had.
        const int shortage = failure.code().value();
        if (shortage == EMFILE || shortage == ENFILE)
            return fail_open(ERROR_TOO_MANY_OPEN_FILES, shortage);
        return fail_open(ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE handle = add_handle(device);
    if (!handle) {
        device->on_close();
        return fail_open(ERROR_NOT_ENOUGH_MEMORY);
    }
    succeed();
    return handle;
}

#define TELLVANE_WITH_DEVICE(handle, call) \
    auto device = find_device(handle);     \
    if (!device)                           \
        return fail(ERROR_INVALID_HANDLE); \
    return device->call

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    TELLVANE_WITH_DEVICE(file, read(buffer, bytesToRead, bytesRead, overlapped));
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    TELLVANE_WITH_DEVICE(file, write(buffer, bytesToWrite, bytesWritten, overlapped));
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    TELLVANE_WITH_DEVICE(file, overlapped_result(overlapped, bytesTransferred, wait));
}

BOOL SetCommMask(HANDLE file, DWORD eventMask)
{
    TELLVANE_WITH_DEVICE(file, set_mask(eventMask));
}

BOOL GetCommMask(HANDLE file, LPDWORD eventMask)
{
    TELLVANE_WITH_DEVICE(file, get_mask(eventMask));
}

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped)
{
    TELLVANE_WITH_DEVICE(file, wait_event(eventMask, overlapped));
}

BOOL GetCommState(HANDLE file, LPDCB dcb)
{
    TELLVANE_WITH_DEVICE(file, get_state(dcb));
}

BOOL SetCommState(HANDLE file, LPDCB dcb)
{
    TELLVANE_WITH_DEVICE(file, set_state(dcb));
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    TELLVANE_WITH_DEVICE(file, get_timeouts(timeouts));
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    TELLVANE_WITH_DEVICE(file, set_timeouts(timeouts));
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat)
{
    TELLVANE_WITH_DEVICE(file, clear_error(errors, stat));
}

BOOL PurgeComm(HANDLE file, DWORD flags)
{
    TELLVANE_WITH_DEVICE(file, purge(flags));
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue)
{
    TELLVANE_WITH_DEVICE(file, setup(inQueue, outQueue));
}
