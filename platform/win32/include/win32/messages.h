// The text of an error code.
#pragma once

#include <cstdarg>

#include "win32/types.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;

constexpr DWORD MAKELANGID(WORD primary, WORD sub)
{
    return static_cast<DWORD>(sub) << 10 | primary;
}

// The system's text for the error code `messageId`, in English, into the caller's buffer of
// `size` characters. With FORMAT_MESSAGE_MAX_WIDTH_MASK the text has no line break; otherwise it
// ends with "\r\n". When `messageId` is still the thread's last error and the layer knows the
// operating system's reason behind it, the text gives that reason (ERROR_ACCESS_DENIED reads
// "permission denied ..." or "in use by another program"). Only FORMAT_MESSAGE_FROM_SYSTEM is
// served, with or without IGNORE_INSERTS and ARGUMENT_ARRAY: the texts have no inserts.
// Returns the characters stored without the NUL; 0 and the reason on failure:
// ERROR_MR_MID_NOT_FOUND (no text for the code), ERROR_RESOURCE_LANG_NOT_FOUND,
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER (another source, a width other than 0 or
// the mask, no buffer).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
