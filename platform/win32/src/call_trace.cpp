// The layer's tracer slot: installed by a program that asked for a trace, otherwise empty.
#include "call_trace_point.h"

namespace tellvane::win32 {

constinit std::atomic<CallTracer*> g_call_tracer{nullptr};

void install_call_tracer(CallTracer* tracer)
{
    g_call_tracer.store(tracer, std::memory_order_release);
}

}  // namespace tellvane::win32
