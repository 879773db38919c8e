// A virtual X server for a test that runs the program as a user does, with its window driven by
// keys from xdotool; ended with the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace capture_test {

class XServer {
public:
    XServer();  // fails the test loudly (throws) when Xvfb cannot start
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The visible window of process `pid`, given the keyboard: "" when none showed within 15 s.
std::string focus_window_of(const XServer& x, pid_t pid);

// Presses each key (xdotool's names: Tab, Return, Escape) in turn where the keyboard is.
void press_keys(const XServer& x, const std::vector<std::string>& keys);

}  // namespace capture_test
