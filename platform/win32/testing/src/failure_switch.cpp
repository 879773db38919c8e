/*
 * Counts calls down under one mutex, so a test can arm or disarm the switch while another thread
 * is asking it.
 */
#include "failure_switch.h"

namespace tellvane::win32::testing {

void FailureSwitch::arm(DWORD error, int skip, int count)
{
    std::lock_guard lock(mutex_);
    error_ = error;
    skip_ = skip;
    count_ = count;
}

void FailureSwitch::disarm()
{
    arm(0, 0, 0);
}

std::optional<DWORD> FailureSwitch::next()
{
    std::lock_guard lock(mutex_);
    if (count_ == 0)
        return std::nullopt;
    if (skip_ > 0) {
        --skip_;
        return std::nullopt;
    }
    // A negative count is left alone, so it never reaches the zero that lets calls pass.
    if (count_ > 0)
        --count_;
    return error_;
}

}  // namespace tellvane::win32::testing
