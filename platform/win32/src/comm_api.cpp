// The Win32 communications entry points: argument checks, then the device does the work.
#include "call_trace_point.h"
#include "line_watch_point.h"
#include "port_names.h"
#include "serial_device.h"
#include "ports/port_directory.h"
#include "layer_hooks.h"
#include "remembered_objects.h"

#include <cerrno>
#include <system_error>

using namespace tellvane::win32;

namespace {
// open_port uses this mask both ways: a bit outside it is refused, and so is a request with
// neither bit inside it.
constexpr DWORD kAccessBits = GENERIC_READ | GENERIC_WRITE;

// CreateFileA reports failure as INVALID_HANDLE_VALUE, not NULL, so every refused open leaves
// through here. `cause` is the errno value behind the error, 0 when there is none to pass on.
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
    const tellvane::ports::PortPath port = tellvane::ports::resolve_port(number);
    if (port.directory_error) {
        error = ERROR_PATH_NOT_FOUND;
        cause = port.directory_error;
        return opened;
    }
    opened.backend = open_termios_backend(port.path, error, cause);
    opened.path = port.path;
    return opened;
}
}  // namespace

namespace {
HANDLE open_port(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                 DWORD flagsAndAttributes, HANDLE templateFile)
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
    // Watch point: the device is there from now on, under the name the caller gave, at the path
    // it was opened by (a back end that a harness installed has none of its own: the port's).
    watch_line(LineEvent::Opened, device.get(), [&](LineNews& news) {
        if (opened.path.empty())
            opened.path = tellvane::ports::resolve_port(*number).path;
        news.name = fileName;
        news.path = opened.path.c_str();
    });
    succeed();
    return handle;
}
}  // namespace

// Opens a serial port only, exclusively and for overlapped use.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    // The work sits in open_port so that its many early returns all pass the one trace point
    // below. The new handle is traced as the result, so a failed open shows the all-ones value.
    HANDLE handle =
        open_port(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, templateFile);
    // Trace point.
    trace_call(TracedFunction::CreateFileA, nullptr, reinterpret_cast<std::uintptr_t>(handle), [&](TracedCall& call) {
        call.name = fileName;
        call.values[0] = desiredAccess;
        call.values[1] = shareMode;
        call.values[2] = creationDisposition;
        call.values[3] = flagsAndAttributes;
    });
    return handle;
}

namespace {
// The devices this thread called on last; a receiver makes several calls per byte.
thread_local RememberedObjects<SerialDevice> t_devices;

// The comm functions accept a handle only when it names a serial device.
template <class Call>
BOOL on_device(HANDLE handle, Call call)
{
    RememberedObjects<SerialDevice>::Hold hold(t_devices);
    // The raw pointer is used only while `hold` is in scope, which lasts until `call` has
    // returned. Keep the hold declared before the lookup.
    SerialDevice* device = t_devices.find(handle).get();
    // An event or thread handle ends here as well as a stale one, and `call` does not run.
    if (!device)
        return fail(ERROR_INVALID_HANDLE);
    return call(*device);
}
}  // namespace

// Each function ends with its trace point: what the call was given and what it returned.

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    // The trace must follow directly: trace_call reads the thread's last error, which a call in
    // between could change.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.read(buffer, bytesToRead, bytesRead, overlapped); });
    trace_call(TracedFunction::ReadFile, file, result, [&](TracedCall& call) {
        call.values[0] = bytesToRead;
        call.values[1] = bytesRead ? *bytesRead : 0;
        call.overlapped = overlapped;
        // Data is recorded only for a read that finished at once. While one is pending the buffer
        // is not filled yet; if 8 bytes were asked for and 3 came, data_length is 3.
        if (result && bytesRead) {
            call.data = static_cast<const std::uint8_t*>(buffer);
            call.data_length = *bytesRead;
        }
    });
    return result;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    // A FALSE result may mean that the rest is still being written, so the count traced below need
    // not be the final one.
    BOOL result =
        on_device(file, [&](SerialDevice& d) { return d.write(buffer, bytesToWrite, bytesWritten, overlapped); });
    trace_call(TracedFunction::WriteFile, file, result, [&](TracedCall& call) {
        call.values[0] = bytesToWrite;
        call.values[1] = bytesWritten ? *bytesWritten : 0;
        call.overlapped = overlapped;
    });
    return result;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    BOOL result =
        on_device(file, [&](SerialDevice& d) { return d.overlapped_result(overlapped, bytesTransferred, wait); });
    trace_call(TracedFunction::GetOverlappedResult, file, result, [&](TracedCall& call) {
        call.values[0] = static_cast<DWORD>(wait);
        // The count is read only after success; a request still incomplete is traced as 0 bytes.
        call.values[1] = result && bytesTransferred ? *bytesTransferred : 0;
        call.overlapped = overlapped;
    });
    return result;
}

BOOL SetCommMask(HANDLE file, DWORD eventMask)
{
    // Besides storing the mask, set_mask completes a pending WaitCommEvent with an empty mask, so
    // a thread waiting on it wakes.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.set_mask(eventMask); });
    trace_call(TracedFunction::SetCommMask, file, result, [&](TracedCall& call) { call.values[0] = eventMask; });
    return result;
}

BOOL GetCommMask(HANDLE file, LPDWORD eventMask)
{
    // get_mask refuses a null pointer, so a TRUE result proves that `eventMask` may be read for
    // the trace.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.get_mask(eventMask); });
    trace_call(TracedFunction::GetCommMask, file, result,
               [&](TracedCall& call) { call.values[0] = result ? *eventMask : 0; });
    return result;
}

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped)
{
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.wait_event(eventMask, overlapped); });
    trace_call(TracedFunction::WaitCommEvent, file, result, [&](TracedCall& call) {
        // A wait that went pending returns FALSE and is traced with mask 0; its events are not
        // known yet.
        call.values[0] = result ? *eventMask : 0;
        call.overlapped = overlapped;
    });
    return result;
}

BOOL GetCommState(HANDLE file, LPDCB dcb)
{
    // On failure the DCB is left unwritten, so the trace gets a null pointer rather than the
    // caller's old contents.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.get_state(dcb); });
    trace_call(TracedFunction::GetCommState, file, result,
               [&](TracedCall& call) { call.dcb = result ? dcb : nullptr; });
    return result;
}

BOOL SetCommState(HANDLE file, LPDCB dcb)
{
    // The trace takes the DCB even when it was refused, so it shows which settings were turned
    // down.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.set_state(dcb); });
    trace_call(TracedFunction::SetCommState, file, result, [&](TracedCall& call) { call.dcb = dcb; });
    return result;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.get_timeouts(timeouts); });
    trace_call(TracedFunction::GetCommTimeouts, file, result,
               [&](TracedCall& call) { call.timeouts = result ? timeouts : nullptr; });
    return result;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.set_timeouts(timeouts); });
    trace_call(TracedFunction::SetCommTimeouts, file, result, [&](TracedCall& call) { call.timeouts = timeouts; });
    return result;
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat)
{
    // The device can answer from its quick status without going through observed(); such calls
    // still reach this trace point.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.clear_error(errors, stat); });
    trace_call(TracedFunction::ClearCommError, file, result, [&](TracedCall& call) {
        if (result) {
            call.errors = errors;
            call.stat = stat;
        }
    });
    return result;
}

BOOL PurgeComm(HANDLE file, DWORD flags)
{
    // Aborts take effect before the queues are cleared, so an aborted transfer stays ended even if
    // the clearing then fails and FALSE is returned.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.purge(flags); });
    trace_call(TracedFunction::PurgeComm, file, result, [&](TracedCall& call) { call.values[0] = flags; });
    return result;
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue)
{
    // Both sizes must be non-zero although only the first resizes a queue: 4096 and 0 is refused
    // and leaves the input queue as it was.
    BOOL result = on_device(file, [&](SerialDevice& d) { return d.setup(inQueue, outQueue); });
    trace_call(TracedFunction::SetupComm, file, result, [&](TracedCall& call) {
        call.values[0] = inQueue;
        call.values[1] = outQueue;
    });
    return result;
}
