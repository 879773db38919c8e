/*
 * Starts a thread that sleeps until the destructor disarms it, and aborts the process if the limit
 * passes first.
 */
#include "test_support/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace test_support {

Watchdog::Watchdog(std::string what, std::chrono::milliseconds limit)
{
    thread_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping as well, so a disarm that comes before the wait
        // begins is not missed.
        if (!disarmed_changed_.wait_for(lock, limit, [this] { return disarmed_; })) {
            std::fprintf(stderr, "WATCHDOG: still waiting after %lld ms for: %s\n",
                         static_cast<long long>(limit.count()), what.c_str());
            std::fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    disarmed_changed_.notify_all();
    thread_.join();
}

}  // namespace test_support
