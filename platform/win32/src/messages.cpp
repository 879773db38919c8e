// FormatMessageA from the system's table: the text of each code the layer reports, and where the
// layer knows the errno behind the code, the plainer reason that errno gives.
#include "last_error.h"
#include "ports/device_probe.h"
#include "ports/port_directory.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tellvane::win32 {
namespace {

// Turns an error code into text in the caller's buffer, preferring the reason kept with this
// thread's last error to the general wording of the code. That reason is available only while the
// code asked for is still the calling thread's last error, so the text has to be fetched on the
// failing thread before another call replaces it. A refused request returns 0 and itself becomes
// the last error, while a successful one leaves the last error as it was.
constexpr DWORD kServedFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_MAX_WIDTH_MASK;

const char* text_of_code(DWORD code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return "the operation completed successfully";
    case ERROR_FILE_NOT_FOUND:
        return "no such file or directory";
    case ERROR_PATH_NOT_FOUND:
        return "the path cannot be found";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_HANDLE:
        return "the handle is invalid";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough memory";
    case ERROR_BAD_COMMAND:
        return "the device is gone or does not answer";
    case ERROR_GEN_FAILURE:
        return "the device is not functioning";
    case ERROR_NOT_SUPPORTED:
        return "the request is not supported";
    case ERROR_INVALID_PARAMETER:
        return "the parameter is incorrect";
    case ERROR_INSUFFICIENT_BUFFER:
        return "the buffer is too small";
    case ERROR_MR_MID_NOT_FOUND:
        return "there is no text for this error code";
    case ERROR_OPERATION_ABORTED:
        return "the operation was aborted";
    case ERROR_IO_INCOMPLETE:
        return "the operation is still in progress";
    case ERROR_IO_PENDING:
        return "the operation is in progress";
    case ERROR_RESOURCE_LANG_NOT_FOUND:
        return "there is no text in the language asked for";
    default:
        // Null makes FormatMessageA end with ERROR_MR_MID_NOT_FOUND.
        return nullptr;
    }
}

// Worded for the person who tried to open a serial port, which is what sets these causes.
const char* text_of_cause(int cause)
{
    switch (cause) {
    case ENOENT:
    case ENOTDIR:
        return "no such file or directory";
    case ENXIO:
    case ENODEV:
        return "no such device";
    case EACCES:
    case EPERM:
        return "permission denied (add your user to the dialout group)";
    case EBUSY:
    case EWOULDBLOCK:
        return "in use by another program";
    case ENOTTY:
    case EISDIR:
        return "not a serial device";
    case ELOOP:
        return "too many levels of symbolic links";
    case ENAMETOOLONG:
        return "file name too long";
    case EROFS:
        return "read-only file system";
    case EIO:
        // What opening a serial port with no hardware behind it gives.
        return "the device does not answer";
    case EMFILE:
    case ENFILE:
        return "too many open files";
    // Lies beyond the errno range, so it can share this switch without clashing with a case above.
    case kCauseNoUart:
        return tellvane::ports::kNoUartAnswers;
    default:
        // Also reached with cause 0, meaning none is known; the caller then falls back to the text
        // of the code.
        return nullptr;
    }
}

bool is_served_language(DWORD language)
{
    // The low ten bits of a language identifier are its primary language: 0x0409 gives 0x09,
    // English, so every English sublanguage is accepted.
    const DWORD primary = language & 0x3FF;
    return language == 0 || language == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) || primary == LANG_ENGLISH;
}

}  // namespace
}  // namespace tellvane::win32

using namespace tellvane::win32;

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* /*arguments: the texts have no inserts*/)
{
    const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    // Of the width values only 0 and the full mask pass; a real column width such as 80 is
    // refused. FORMAT_MESSAGE_ALLOCATE_BUFFER is not a served flag, so past this check the buffer
    // is the caller's own memory.
    if ((flags & ~kServedFlags) != 0 || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || source != nullptr ||
        (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) || buffer == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!is_served_language(languageId)) {
        fail(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    std::string message;
    const int cause = last_error_cause(messageId);
    if (messageId == ERROR_PATH_NOT_FOUND && cause != 0) {
        // The one path a port open walks that is not the device's: the port directory.
        message = tellvane::ports::port_directory_problem(cause) + "; " + tellvane::ports::kPortDirectoryRemedy;
    } else if (const char* reason = text_of_cause(cause)) {
        // The cause replaces the code's text: ERROR_ACCESS_DENIED kept with EBUSY reads "in use by
        // another program".
        message = reason;
    } else if (const char* code_text = text_of_code(messageId)) {
        message = code_text;
    } else {
        fail(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // The full width mask asks for text without line breaks, so the ending is left off.
    if (width == 0)
        message += "\r\n";
    // The size must cover the terminator too: "access denied" with its line ending is 15
    // characters and needs 16. A smaller buffer is left untouched.
    if (message.size() + 1 > size) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, message.c_str(), message.size() + 1);
    return static_cast<DWORD>(message.size());
}
