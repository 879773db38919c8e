// The layer's tracer slot: installed by a program that asked for a trace, otherwise empty.
#include "call_trace_point.h"

namespace tellvane::win32 {

constinit std::atomic<CallTracer*> g_call_tracer{nullptr};

CallTracer* install_call_tracer(CallTracer* tracer)
{
    return g_call_tracer.exchange(tracer, std::memory_order_acq_rel);
}

}  // namespace tellvane::win32
