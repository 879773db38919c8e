// The framework's tracer slot: installed by a program that asked for a trace, otherwise empty.
#include "trace_point.h"

namespace afx::detail {

constinit std::atomic<FrameworkTracer*> g_framework_tracer{nullptr};

}  // namespace afx::detail

void afx::install_framework_tracer(FrameworkTracer* tracer)
{
    detail::g_framework_tracer.store(tracer, std::memory_order_release);
}
