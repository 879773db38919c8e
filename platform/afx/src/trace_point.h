// Where the framework tells an installed tracer of a step: one pointer, read at each point.
#pragma once

#include <atomic>

#include "afx/trace.h"

namespace afx::detail {

extern constinit std::atomic<FrameworkTracer*> g_framework_tracer;

// Tells the tracer, if any; `fill` completes the record and runs only when someone listens.
template <class Fill>
inline void trace_step(TracedStep step, Fill fill)
{
    if (FrameworkTracer* tracer = g_framework_tracer.load(std::memory_order_acquire)) [[unlikely]] {
        TracedFrameworkStep traced{step};
        fill(traced);
        tracer->framework_step(traced);
    }
}

}  // namespace afx::detail
