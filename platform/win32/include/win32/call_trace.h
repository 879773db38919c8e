// Who may follow the calls a program makes into this layer, as each returns: a program's own
// trace. None is installed unless the program asks for one; each call then pays one pointer test.
#pragma once

#include "win32/windows.h"

#include <cstddef>
#include <cstdint>

namespace tellvane::win32 {

enum class TracedFunction : std::uint8_t {
    CreateFileA,
    CloseHandle,
    CreateEventA,
    SetEvent,
    ResetEvent,
    WaitForSingleObject,
    GetExitCodeThread,
    Sleep,
    SetCommMask,
    GetCommMask,
    WaitCommEvent,
    GetCommState,
    SetCommState,
    GetCommTimeouts,
    SetCommTimeouts,
    ClearCommError,
    PurgeComm,
    SetupComm,
    ReadFile,
    WriteFile,
    GetOverlappedResult,
};
inline constexpr std::size_t kTracedFunctionCount = static_cast<std::size_t>(TracedFunction::GetOverlappedResult) + 1;

// The function's own name: "CreateFileA", "ReadFile".
const char* traced_function_name(TracedFunction function);

// One call as it returned. The pointers are the caller's and valid only while the tracer is told.
struct TracedCall {
    TracedFunction function;
    HANDLE handle = nullptr;   // the object the call was made on
    std::uint64_t result = 0;  // the BOOL, DWORD or HANDLE the call returned
    DWORD error = 0;           // the calling thread's last error as the call returned
    // Per function: CreateFileA access, share, disposition, flags; CreateEventA manual reset,
    // initial state; WaitForSingleObject and Sleep milliseconds; GetExitCodeThread the code;
    // SetCommMask and GetCommMask the mask; WaitCommEvent the mask when it ended at once;
    // PurgeComm flags; SetupComm sizes; ReadFile and WriteFile the count asked and done;
    // GetOverlappedResult the wait flag and the count.
    DWORD values[4] = {};
    const char* name = nullptr;              // CreateFileA
    const DCB* dcb = nullptr;                // SetCommState; GetCommState when it succeeded
    const COMMTIMEOUTS* timeouts = nullptr;  // SetCommTimeouts; GetCommTimeouts when it succeeded
    const DWORD* errors = nullptr;           // ClearCommError when it succeeded
    const COMSTAT* stat = nullptr;           // ClearCommError when it succeeded
    const OVERLAPPED* overlapped = nullptr;  // transfers, waits and their results
    // ReadFile: the bytes read when it completed at once; a pending read's come with its
    // DriverAction::ReadCompleted.
    const std::uint8_t* data = nullptr;
    DWORD data_length = 0;
};

// What a device does on its own, not as a call of the program: its monitor thread's work, or
// the work a call does for the device on the caller's thread.
enum class DriverAction : std::uint8_t {
    InputQueued,    // bytes moved from the line into the device's input queue
    WaitCompleted,  // a pending WaitCommEvent ended
    ReadCompleted,  // a pending ReadFile ended, with the bytes it put in the caller's buffer
};

struct DriverStep {
    DriverAction action;
    const OVERLAPPED* overlapped = nullptr;  // WaitCompleted, ReadCompleted: the request's record
    DWORD mask = 0;                          // WaitCompleted: the events
    DWORD error = 0;                         // WaitCompleted, ReadCompleted: 0, or why it ended
    // InputQueued: the bytes; ReadCompleted: the bytes the read delivered, also when it ended
    // with an error (the caller's count says them too).
    const std::uint8_t* data = nullptr;
    DWORD data_length = 0;
};

// Told on whichever thread makes the call, possibly under a device's lock: it must copy what it
// needs and return soon, and never call into this layer. One that may lose nothing (a capture)
// may wait for its own writer, for a bounded time: that holds up the caller and the device, never
// another device or a thread that only sets events (Stop).
class CallTracer {
public:
    virtual ~CallTracer() = default;
    virtual void call_returned(const TracedCall& call) = 0;
    virtual void driver_step(const DriverStep& step) = 0;

    // The calls it is told of, a bit per TracedFunction: one that wants a few (a capture wants the
    // reads) does not make every other call fill a record for it.
    std::uint32_t wanted_calls() const { return wanted_calls_; }
    bool wants(TracedFunction function) const { return (wanted_calls_ >> static_cast<unsigned>(function)) & 1u; }

protected:
    explicit CallTracer(std::uint32_t wanted_calls = ~std::uint32_t{0}) : wanted_calls_(wanted_calls) {}

private:
    std::uint32_t wanted_calls_;
};

constexpr std::uint32_t call_bit(TracedFunction function)
{
    return std::uint32_t{1} << static_cast<unsigned>(function);
}
static_assert(static_cast<unsigned>(TracedFunction::GetOverlappedResult) < 32, "a bit per function");

// Installs `tracer` (which must outlive every thread that may still call), or none with nullptr;
// returns the one it replaces, so that a program with two observers can tell both.
CallTracer* install_call_tracer(CallTracer* tracer);

// A handle as a short number for a reader: its slot in the handle table, 0 for none.
unsigned short_handle_id(HANDLE handle);

}  // namespace tellvane::win32
