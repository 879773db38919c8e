// The layer's tracer slot: installed by a program that asked for a trace, otherwise empty.
#include "call_trace_point.h"

namespace tellvane::win32 {

constinit std::atomic<CallTracer*> g_call_tracer{nullptr};

const char* traced_function_name(TracedFunction function)
{
    // clang-format off
    static constexpr const char* kNames[kTracedFunctionCount] = {
        "CreateFileA",     "CloseHandle",     "CreateEventA",   "SetEvent",      "ResetEvent",
        "WaitForSingleObject", "GetExitCodeThread", "Sleep",    "SetCommMask",   "GetCommMask",
        "WaitCommEvent",   "GetCommState",    "SetCommState",   "GetCommTimeouts", "SetCommTimeouts",
        "ClearCommError",  "PurgeComm",       "SetupComm",      "ReadFile",      "WriteFile",
        "GetOverlappedResult"};
    // clang-format on
    const auto index = static_cast<std::size_t>(function);
    return index < kTracedFunctionCount ? kNames[index] : "?";
}

CallTracer* install_call_tracer(CallTracer* tracer)
{
    return g_call_tracer.exchange(tracer, std::memory_order_acq_rel);
}

}  // namespace tellvane::win32
