// Where the layer tells an installed tracer of a call: one pointer, read at each observation point.
#pragma once

#include "win32/call_trace.h"

#include <atomic>

namespace tellvane::win32 {

extern constinit std::atomic<CallTracer*> g_call_tracer;

// The installed tracer, nullptr when none (the program did not ask for a trace).
inline CallTracer* call_tracer()
{
    return g_call_tracer.load(std::memory_order_acquire);
}

// Tells the tracer, if any, of a call that just returned; `fill` completes the record and runs
// only when someone listens.
template <class Fill>
inline void trace_call(TracedFunction function, HANDLE handle, std::uint64_t result, Fill fill)
{
    if (CallTracer* tracer = call_tracer(); tracer && tracer->wants(function)) [[unlikely]] {
        TracedCall call{function, handle, result, GetLastError()};
        fill(call);
        tracer->call_returned(call);
    }
}

inline void trace_call(TracedFunction function, HANDLE handle, std::uint64_t result)
{
    trace_call(function, handle, result, [](TracedCall&) {});
}

inline void trace_driver(const DriverStep& step)
{
    if (CallTracer* tracer = call_tracer()) [[unlikely]]
        tracer->driver_step(step);
}

}  // namespace tellvane::win32
