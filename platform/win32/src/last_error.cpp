// Per-thread last error, and the one place where errno becomes a Win32 error code.
#include "last_error.h"

#include <cerrno>

namespace tellvane::win32 {
namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
// The errno behind the last error when the layer knows it, so that the error's text can say
// more than the code does (ERROR_ACCESS_DENIED is both "permission denied" and "in use").
thread_local int t_last_cause = 0;

// NTSTATUS values for the errors a comm request ends with; anything else is carried in a
// customer-defined status (0xE0000000 | code) so that it maps back to the same code.
constexpr ULONG_PTR kStatusSuccess = 0x00000000;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kStatusInvalidParameter = 0xC000000D;
constexpr ULONG_PTR kCustomerError = 0xE0000000;
}  // namespace

BOOL fail(DWORD code)
{
    return fail_with_cause(code, 0);
}

BOOL fail_with_cause(DWORD code, int cause)
{
    t_last_error = code;
    t_last_cause = cause;
    return FALSE;
}

int last_error_cause(DWORD code)
{
    return t_last_error == code ? t_last_cause : 0;
}

BOOL succeed()
{
    t_last_error = ERROR_SUCCESS;
    t_last_cause = 0;
    return TRUE;
}

DWORD error_from_errno(int err)
{
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case ERANGE:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case EIO:
    case EPIPE:
        return ERROR_BAD_COMMAND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

ULONG_PTR status_from_error(DWORD code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return kStatusSuccess;
    case ERROR_OPERATION_ABORTED:
        return kStatusCancelled;
    case ERROR_INVALID_PARAMETER:
        return kStatusInvalidParameter;
    default:
        return kCustomerError | code;
    }
}

}  // namespace tellvane::win32

using namespace tellvane::win32;

DWORD GetLastError()
{
    return t_last_error;
}

void SetLastError(DWORD code)
{
    t_last_error = code;
    t_last_cause = 0;
}
