// A peer in the same run: tio (Debian's package, a benchmark-only dependency) in hexadecimal
// mode on a line of its own, with a pseudo-terminal as its terminal whose output a thread here
// drains. Absent when tio is not installed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace line_rate {

class TioPeer {
public:
    // tio on `device_path` at 115200 8N1, once it says it is connected; nullptr when no tio is
    // on PATH. A tio that does not come up within 5 s ends the benchmark with a message.
    static std::unique_ptr<TioPeer> start(const std::string& device_path);
    ~TioPeer();
    TioPeer(const TioPeer&) = delete;
    TioPeer& operator=(const TioPeer&) = delete;

    pid_t pid() const { return pid_; }
    // Watch for the next byte `mark` shown ("xx " in hex mode); wait() blocks until it was.
    void expect(unsigned char mark);
    void wait();

private:
    TioPeer(pid_t pid, int terminal);
    void drain();

    pid_t pid_;
    int terminal_;  // the master of tio's own terminal
    int stop_;      // eventfd
    std::atomic<bool> connected_{false};
    std::atomic<int> awaited_{-1};
    std::atomic<bool> arrived_{false};
    std::thread thread_;
};

}  // namespace line_rate
