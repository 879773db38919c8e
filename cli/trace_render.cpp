/*
 * Words a TraceRecord as one line of text, written like the source call with its arguments and
 * result. render_line puts time and thread name in front, and render_call picks the renderer for
 * the record's source, which switches on `what` and reads `values` and `details` in the layout
 * that record_of filled. Small helpers turn handles, flags, codes and bytes into words, falling
 * back to the plain number or hex when they know no name, so unknown values stay visible. No state
 * is kept between lines; the program's own control and message names come in as a parameter.
 */
#include "trace_render.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>

#include "afx/constants.h"
#include "win32/windows.h"

namespace tellvane::trace {
namespace {

using win32::DriverAction;
using win32::TracedFunction;

// A flag and its name. The value may span several bits, which must then all be set for the name to
// be used.
struct Bit {
    DWORD value;
    const char* name;
};

// Names of the set bits joined by " | "; a rest without a name in hex; 0 when none is set.
std::string bit_words(DWORD value, std::initializer_list<Bit> bits)
{
    if (value == 0)
        return "0";
    std::string words;
    for (const Bit& bit : bits) {
        // A zero constant would match every value, so it is skipped. Matched bits are cleared
        // below, so what remains after the loop is exactly the part without a name.
        if ((value & bit.value) == bit.value && bit.value != 0) {
            words += words.empty() ? "" : " | ";
            words += bit.name;
            value &= ~bit.value;
        }
    }
    // A mask of EV_RXCHAR plus an unlisted 0x1000 gives "EV_RXCHAR | 0x1000". At most "0x" and
    // eight digits are written, which fits the buffer.
    if (value != 0) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%X", value);
        words += words.empty() ? "" : " | ";
        words += rest;
    }
    return words;
}

// The 64-bit parameter takes both signed results and the full DWORD range, so a large DWORD does
// not turn negative.
std::string number(std::int64_t value)
{
    return std::to_string(value);
}

// Ids are those of handle_id: 0 for no object, the special id for INVALID_HANDLE_VALUE, otherwise
// a short number such as h3.
std::string handle(unsigned id)
{
    if (id == 0)
        return "NULL";
    if (id == invalid_handle_id())
        return "INVALID_HANDLE_VALUE";
    return "h" + std::to_string(id);
}

// An OVERLAPPED record is recognised by its event, as in "&ov[h3]"; without a known event only
// "&ov" is left.
std::string record_of_event(unsigned event)
{
    return event ? "&ov[" + handle(event) + "]" : "&ov";
}

std::string boolean(std::int64_t value)
{
    return value ? "TRUE" : "FALSE";
}

// A BOOL result, with the last error when the call failed.
std::string bool_result(const TraceRecord& record)
{
    if (record.result)
        return "TRUE";
    // FALSE is not always a failure: an overlapped read or wait that has only started shows as
    // "FALSE, ERROR_IO_PENDING (997)".
    return "FALSE, " + error_words(record.error);
}

std::string hex_bytes(const TraceRecord& record)
{
    std::string text;
    // Exactly room for a space, two digits and the NUL.
    char digits[4];
    for (char c : record.bytes()) {
        // The first byte gets no leading space: 0x41 0x0D becomes "41 0d". Without the cast, a
        // byte from 0x80 up could be sign-extended and print as ffffff...
        std::snprintf(digits, sizeof digits, text.empty() ? "%02x" : " %02x", static_cast<unsigned char>(c));
        text += digits;
    }
    if (record.data_cut)
        text += " ...";
    return text;
}

// Text in double quotes, with what a terminal would act on escaped.
std::string quoted(std::string_view text, bool cut)
{
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Escaping the backslash as well keeps a literal \x0a in the text distinct from an escaped
        // newline.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    // The dots go outside the closing quote, so they cannot be mistaken for part of the text.
    out += "\"";
    if (cut)
        out += "...";
    return out;
}

// The table is indexed by the DCB value, so its order must follow the constants: 2 gives
// EVENPARITY, while 7 is out of range and prints as "7".
std::string parity_words(DWORD parity)
{
    static const char* const kNames[] = {"NOPARITY", "ODDPARITY", "EVENPARITY", "MARKPARITY", "SPACEPARITY"};
    return parity < std::size(kNames) ? kNames[parity] : number(parity);
}

// Indexed the same way; the value is a code, not a count, so 1 means one and a half stop bits and
// 2 means two.
std::string stop_bits_words(DWORD stop_bits)
{
    static const char* const kNames[] = {"ONESTOPBIT", "ONE5STOPBITS", "TWOSTOPBITS"};
    return stop_bits < std::size(kNames) ? kNames[stop_bits] : number(stop_bits);
}

// Meaningful only when has_dcb is set; `details` may hold timeouts or error counts otherwise.
std::string dcb_words(const TraceRecord& record)
{
    return "{BaudRate=" + number(record.details[0]) + " ByteSize=" + number(record.details[1]) +
           " Parity=" + parity_words(record.details[2]) + " StopBits=" + stop_bits_words(record.details[3]) + "}";
}

std::string timeouts_words(const TraceRecord& record)
{
    return "{ReadIntervalTimeout=" + number(record.details[0]) +
           " ReadTotalTimeoutMultiplier=" + number(record.details[1]) +
           " ReadTotalTimeoutConstant=" + number(record.details[2]) +
           " WriteTotalTimeoutMultiplier=" + number(record.details[3]) +
           " WriteTotalTimeoutConstant=" + number(record.details[4]) + "}";
}

// INFINITE would otherwise appear as 4294967295.
std::string milliseconds(DWORD value)
{
    return value == INFINITE ? "INFINITE" : number(value);
}

std::string wait_result(std::int64_t value)
{
    // The cast brings the 64-bit result back to the width of the constants, so WAIT_FAILED matches
    // whether it was stored as -1 or as 4294967295.
    switch (static_cast<DWORD>(value)) {
    case WAIT_OBJECT_0:
        return "WAIT_OBJECT_0";
    case WAIT_TIMEOUT:
        return "WAIT_TIMEOUT";
    case WAIT_FAILED:
        return "WAIT_FAILED";
    default:
        return number(value);
    }
}

// A thread that really returned 259 looks the same as one still running, so the number is shown
// beside the name.
std::string exit_code(DWORD code)
{
    return code == STILL_ACTIVE ? "STILL_ACTIVE (259)" : number(code);
}

// The program's names are searched first and the first match wins, so they also take precedence
// over the standard ids. Id 0 stands for the dialog itself.
std::string control_name(int id, const ProgramNames& names)
{
    for (const auto& [value, name] : names.controls)
        if (value == id)
            return name;
    switch (id) {
    case 0:
        return "dialog";
    case IDOK:
        return "IDOK";
    case IDCANCEL:
        return "IDCANCEL";
    default:
        return number(id);
    }
}

std::string message_name(UINT message, const ProgramNames& names)
{
    for (const auto& [value, name] : names.messages)
        if (value == message)
            return name;
    switch (message) {
    case WM_SETTEXT:
        return "WM_SETTEXT";
    case WM_CLOSE:
        return "WM_CLOSE";
    case WM_COMMAND:
        return "WM_COMMAND";
    default:
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", message);
        // From WM_USER up both forms are given: 0x0401 becomes "WM_USER+1 (0x0401)". Below it only
        // the hex is printed.
        return message >= WM_USER ? "WM_USER+" + number(message - WM_USER) + " (" + hex + ")" : hex;
    }
}

std::string notification_name(WORD code)
{
    switch (code) {
    case BN_CLICKED:
        return "BN_CLICKED";
    case CBN_DROPDOWN:
        return "CBN_DROPDOWN";
    default:
        return number(code);
    }
}

// Only these two codes go through control_name; a code of 0 would otherwise come out as "dialog".
std::string end_code(std::int64_t code, const ProgramNames& names)
{
    return code == IDOK || code == IDCANCEL ? control_name(static_cast<int>(code), names) : number(code);
}

// Input arguments are printed whatever the outcome, but values a call hands back mostly only after
// success, since a failed call need not have filled them in.
std::string render_win32(const TraceRecord& r)
{
    const std::string h = handle(r.handle);
    const DWORD* v = r.values;
    switch (static_cast<TracedFunction>(r.what)) {
    case TracedFunction::CreateFileA: {
        std::string result = handle(static_cast<unsigned>(r.result));
        // A result of 0 is shown as INVALID_HANDLE_VALUE too, since that is how CreateFileA
        // reports failure; the error follows.
        if (r.result == 0 || static_cast<unsigned>(r.result) == invalid_handle_id())
            result = "INVALID_HANDLE_VALUE, " + error_words(r.error);
        return "CreateFileA(" + quoted(r.bytes(), r.data_cut) + ", " +
               bit_words(v[0], {{GENERIC_READ, "GENERIC_READ"}, {GENERIC_WRITE, "GENERIC_WRITE"}}) + ", " +
               number(v[1]) + ", NULL, " + (v[2] == OPEN_EXISTING ? "OPEN_EXISTING" : number(v[2])) + ", " +
               bit_words(v[3], {{FILE_FLAG_WRITE_THROUGH, "FILE_FLAG_WRITE_THROUGH"},
                                {FILE_FLAG_OVERLAPPED, "FILE_FLAG_OVERLAPPED"},
                                {FILE_ATTRIBUTE_NORMAL, "FILE_ATTRIBUTE_NORMAL"}}) +
               ", NULL) -> " + result;
    }
    // An event without a name and one with an empty name both print NULL, as neither leaves any
    // bytes in the record.
    case TracedFunction::CreateEventA:
        return "CreateEventA(NULL, " + boolean(v[0]) + ", " + boolean(v[1]) + ", " +
               (r.data_length ? quoted(r.bytes(), r.data_cut) : "NULL") + ") -> " +
               (r.result ? handle(static_cast<unsigned>(r.result)) : "NULL, " + error_words(r.error));
    case TracedFunction::CloseHandle:
        return "CloseHandle(" + h + ") -> " + bool_result(r);
    case TracedFunction::SetEvent:
        return "SetEvent(" + h + ") -> " + bool_result(r);
    case TracedFunction::ResetEvent:
        return "ResetEvent(" + h + ") -> " + bool_result(r);
    // The last error is added only for WAIT_FAILED; a timeout is an ordinary outcome and sets
    // none.
    case TracedFunction::WaitForSingleObject:
        return "WaitForSingleObject(" + h + ", " + milliseconds(v[0]) + ") -> " + wait_result(r.result) +
               (static_cast<DWORD>(r.result) == WAIT_FAILED ? ", " + error_words(r.error) : "");
    case TracedFunction::GetExitCodeThread:
        return "GetExitCodeThread(" + h + ", &code) -> " + bool_result(r) +
               (r.result ? "; code " + exit_code(v[0]) : "");
    case TracedFunction::Sleep:
        return "Sleep(" + milliseconds(v[0]) + ")";
    case TracedFunction::SetCommMask:
        return "SetCommMask(" + h + ", " + event_mask_words(v[0]) + ") -> " + bool_result(r);
    case TracedFunction::GetCommMask:
        return "GetCommMask(" + h + ", &mask) -> " + bool_result(r) +
               (r.result ? "; mask " + event_mask_words(v[0]) : "");
    case TracedFunction::WaitCommEvent:
        return "WaitCommEvent(" + h + ", &mask, " + record_of_event(r.event) + ") -> " + bool_result(r) +
               (r.result ? "; mask " + event_mask_words(v[0]) : "");
    case TracedFunction::GetCommState:
        return "GetCommState(" + h + ", &dcb) -> " + bool_result(r) + (r.has_dcb ? "; " + dcb_words(r) : "");
    // The settings are shown even when the call fails, because they are what the program asked
    // for.
    case TracedFunction::SetCommState:
        return "SetCommState(" + h + ", " + (r.has_dcb ? dcb_words(r) : "NULL") + ") -> " + bool_result(r);
    case TracedFunction::GetCommTimeouts:
        return "GetCommTimeouts(" + h + ", &timeouts) -> " + bool_result(r) +
               (r.has_timeouts ? "; " + timeouts_words(r) : "");
    case TracedFunction::SetCommTimeouts:
        return "SetCommTimeouts(" + h + ", " + (r.has_timeouts ? timeouts_words(r) : "NULL") + ") -> " + bool_result(r);
    case TracedFunction::ClearCommError:
        return "ClearCommError(" + h + ", &errors, &stat) -> " + bool_result(r) +
               (r.has_stat ? "; errors " + comm_error_words(r.details[0]) + ", cbInQue " + number(r.details[1]) : "");
    case TracedFunction::PurgeComm:
        return "PurgeComm(" + h + ", " +
               bit_words(v[0], {{PURGE_TXABORT, "PURGE_TXABORT"},
                                {PURGE_RXABORT, "PURGE_RXABORT"},
                                {PURGE_TXCLEAR, "PURGE_TXCLEAR"},
                                {PURGE_RXCLEAR, "PURGE_RXCLEAR"}}) +
               ") -> " + bool_result(r);
    case TracedFunction::SetupComm:
        return "SetupComm(" + h + ", " + number(v[0]) + ", " + number(v[1]) + ") -> " + bool_result(r);
    // v[0] is the size asked for and v[1] the count read. The bytes follow only when the count is
    // not 0, so an empty read ends in "read 0".
    case TracedFunction::ReadFile:
        return "ReadFile(" + h + ", buffer, " + number(v[0]) + ", &read, " + record_of_event(r.event) + ") -> " +
               bool_result(r) + (r.result ? "; read " + number(v[1]) + (v[1] ? ": " + hex_bytes(r) : "") : "");
    // Only the count is printed for a write, not the bytes.
    case TracedFunction::WriteFile:
        return "WriteFile(" + h + ", buffer, " + number(v[0]) + ", &written, " + record_of_event(r.event) + ") -> " +
               bool_result(r) + (r.result ? "; written " + number(v[1]) : "");
    case TracedFunction::GetOverlappedResult:
        return "GetOverlappedResult(" + h + ", " + record_of_event(r.event) + ", &count, " + boolean(v[0]) + ") -> " +
               bool_result(r) + (r.result ? "; count " + number(v[1]) : "");
    }
    // Reached when `what` matches no case, so an unknown call still leaves a line with its number.
    return "(call " + number(r.what) + ")";
}

// The device's own work is marked, so that it is never read as a call of the program.
std::string render_driver(const TraceRecord& r)
{
    switch (static_cast<DriverAction>(r.what)) {
    case DriverAction::InputQueued:
        return "[device] input queued " + number(r.values[1]) + ": " + hex_bytes(r);
    // A wait ends with either an error or an event mask, never both in the line.
    case DriverAction::WaitCompleted:
        return "[device] wait " + record_of_event(r.event) + " ended -> " +
               (r.error ? error_words(r.error) : "mask " + event_mask_words(r.values[0]));
    // The count is shown even after an error, since a read may end early with some bytes already
    // delivered: "ERROR_OPERATION_ABORTED (995); read 0".
    case DriverAction::ReadCompleted:
        return "[device] read " + record_of_event(r.event) + " ended -> " +
               (r.error ? error_words(r.error) + "; " : "") + "read " + number(r.values[1]) +
               (r.values[1] ? ": " + hex_bytes(r) : "");
    }
    return "[device] (action " + number(r.what) + ")";
}

std::string render_framework(const TraceRecord& r, const ProgramNames& names)
{
    const std::string window = control_name(static_cast<int>(r.values[0]), names);
    const UINT message = r.values[1];
    switch (static_cast<afx::TracedStep>(r.what)) {
    case afx::TracedStep::ThreadCreated:
        return std::string("AfxBeginThread(proc, param, THREAD_PRIORITY_NORMAL, 0, ") +
               (r.details[1] & CREATE_SUSPENDED ? "CREATE_SUSPENDED" : number(r.details[1])) + ", NULL) -> " +
               "thread " + number(r.details[0]) + ", m_hThread " + handle(r.handle);
    case afx::TracedStep::ThreadResumed:
        return "CWinThread::ResumeThread(" + handle(r.handle) + ") -> " + number(r.result);
    case afx::TracedStep::TextSent:
        return "SendMessage(" + window + ", " + message_name(message, names) + ", " + quoted(r.bytes(), r.data_cut) +
               ") -> " + number(r.result);
    case afx::TracedStep::MessagePosted:
        return "PostMessage(" + window + ", " + message_name(message, names) + ", " + number(r.values[2]) + ", " +
               number(r.values[3]) + ") -> " + boolean(r.result);
    // WM_COMMAND packs two numbers into wparam: the notification in the high word, the control id
    // in the low one. 0x000703E9 gives CBN_DROPDOWN for control 1001, or the program's name for
    // it.
    case afx::TracedStep::Command:
        return "WM_COMMAND(" + notification_name(HIWORD(r.values[2])) + ", " +
               control_name(LOWORD(r.values[2]), names) + ")";
    case afx::TracedStep::MessageBox: {
        std::string_view all = r.bytes();
        // Undoes the packing of record_of: the text ends at the first NUL and the caption follows
        // it. Without a NUL the text alone filled the record, so it takes the cut mark and the
        // caption is empty. With one, the text is complete and only the caption can have been cut.
        std::size_t split = all.find('\0');
        std::string_view text = all.substr(0, split);
        std::string_view caption = split == std::string_view::npos ? std::string_view{} : all.substr(split + 1);
        return "MessageBox(" + quoted(text, r.data_cut && split == std::string_view::npos) + ", " +
               quoted(caption, r.data_cut) + ", MB_OK) -> " + end_code(r.result, names);
    }
    case afx::TracedStep::DialogEnded:
        return "EndDialog(" + end_code(r.result, names) + ")";
    }
    return "(step " + number(r.what) + ")";
}

}  // namespace

// Used for the mask a program sets as well as for the events reported back, so both read alike in
// the trace.
std::string event_mask_words(DWORD mask)
{
    return bit_words(mask, {{EV_RXCHAR, "EV_RXCHAR"},
                            {EV_RXFLAG, "EV_RXFLAG"},
                            {EV_TXEMPTY, "EV_TXEMPTY"},
                            {EV_CTS, "EV_CTS"},
                            {EV_DSR, "EV_DSR"},
                            {EV_RLSD, "EV_RLSD"},
                            {EV_BREAK, "EV_BREAK"},
                            {EV_ERR, "EV_ERR"},
                            {EV_RING, "EV_RING"}});
}

// ClearCommError can report several errors at once, so this is a mask and not a single code like
// those of error_words.
std::string comm_error_words(DWORD errors)
{
    return bit_words(errors, {{CE_RXOVER, "CE_RXOVER"},
                              {CE_OVERRUN, "CE_OVERRUN"},
                              {CE_RXPARITY, "CE_RXPARITY"},
                              {CE_FRAME, "CE_FRAME"},
                              {CE_BREAK, "CE_BREAK"}});
}

// The number is kept beside the name, as in "ERROR_ACCESS_DENIED (5)"; a code missing from the
// table gives "error 1234".
std::string error_words(DWORD code)
{
    // Every code the Win32 layer names.
    static constexpr struct {
        DWORD code;
        const char* name;
    } kErrors[] = {
        {ERROR_SUCCESS, "ERROR_SUCCESS"},
        {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
        {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
        {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES"},
        {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
        {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
        {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
        {ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND"},
        {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
        {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED"},
        {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
        {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER"},
        {ERROR_MR_MID_NOT_FOUND, "ERROR_MR_MID_NOT_FOUND"},
        {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED"},
        {ERROR_IO_INCOMPLETE, "ERROR_IO_INCOMPLETE"},
        {ERROR_IO_PENDING, "ERROR_IO_PENDING"},
        {ERROR_RESOURCE_LANG_NOT_FOUND, "ERROR_RESOURCE_LANG_NOT_FOUND"},
    };
    for (const auto& error : kErrors)
        if (error.code == code)
            return std::string(error.name) + " (" + number(code) + ")";
    return "error " + number(code);
}

std::string render_call(const TraceRecord& record, const ProgramNames& names)
{
    switch (record.source) {
    case Source::Win32Call:
        return render_win32(record);
    case Source::Driver:
        return render_driver(record);
    case Source::Framework:
        return render_framework(record, names);
    }
    // Only a `source` outside the enumeration gets here, and its line has nothing after the
    // prefix.
    return {};
}

std::string render_line(const TraceRecord& record, std::string_view thread_name, const ProgramNames& names)
{
    char prefix[48];
    // The name is a string_view that need not end in a NUL, so its length is passed as the
    // precision. Time is right-aligned to 10 places and the name padded to 8, which keeps the
    // columns straight until 10,000 seconds, when the microseconds need an eleventh digit. A very
    // long name is cut by the buffer size rather than overrunning it.
    std::snprintf(prefix, sizeof prefix, "%10" PRIu64 "  %-8.*s  ", record.time_us,
                  static_cast<int>(thread_name.size()), thread_name.data());
    return prefix + render_call(record, names);
}

}  // namespace tellvane::trace
