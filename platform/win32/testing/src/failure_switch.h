// Makes calls fail with a chosen error: after `skip` calls pass, the next `count` fail
// (count < 0: every one from then on).
#pragma once

#include "win32/windows.h"

#include <mutex>
#include <optional>

namespace tellvane::win32::testing {

class FailureSwitch {
public:
    void arm(DWORD error, int skip, int count);
    void disarm();
    // The error for this call, or nothing to let it pass.
    std::optional<DWORD> next();

private:
    std::mutex mutex_;
    DWORD error_ = 0;
    int skip_ = 0;
    int count_ = 0;
};

}  // namespace tellvane::win32::testing
