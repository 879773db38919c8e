// Two observers of the Win32 layer, which has one tracer slot: the trace and the capture
// together. Installed only when both are on, so that either alone is told without this hop.
#pragma once

#include "win32/call_trace.h"

namespace tellvane {

class CallTracerPair final : public win32::CallTracer {
public:
    // Both must outlive every thread that may still call.
    CallTracerPair(win32::CallTracer& first, win32::CallTracer& second)
        : CallTracer(first.wanted_calls() | second.wanted_calls()), first_(first), second_(second)
    {}

    void call_returned(const win32::TracedCall& call) override
    {
        if (first_.wants(call.function))
            first_.call_returned(call);
        if (second_.wants(call.function))
            second_.call_returned(call);
    }
    void driver_step(const win32::DriverStep& step) override
    {
        first_.driver_step(step);
        second_.driver_step(step);
    }

private:
    win32::CallTracer& first_;
    win32::CallTracer& second_;
};

}  // namespace tellvane
