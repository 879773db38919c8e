// Who may watch a device's calls: a harness that keeps a record and makes chosen calls fail. A
// real terminal has none.
#pragma once

#include "win32/comm_call.h"

#include <optional>

namespace tellvane::win32 {

// Both are asked under the device's lock, so calls made from several threads are seen in the
// order they took effect; neither may call back into the device.
class CallObserver {
public:
    virtual ~CallObserver() = default;
    // The error the call about to run is to fail with at once, or nothing to let it run.
    virtual std::optional<DWORD> failure(CommOperation operation) = 0;
    // The call as it ended.
    virtual void observe(const CommCall& call) = 0;
};

}  // namespace tellvane::win32
