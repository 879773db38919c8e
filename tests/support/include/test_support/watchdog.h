// Bounds a stretch of a test: if it is still running when the time is up, the watchdog prints
// what was being waited for and aborts the process, so no test can hang CI.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_changed_;
    bool disarmed_ = false;
    std::thread thread_;
};

}  // namespace test_support
