// The least a frame of the user interface costs on this machine: an empty Qt timer at the
// display's rate, on a thread of its own ("frame-floor") beside the program's.
#pragma once

class QThread;

namespace line_rate {

class FrameFloor {
public:
    explicit FrameFloor(int interval_ms);  // ticks from now on
    ~FrameFloor();                         // stops the ticks and the thread
    FrameFloor(const FrameFloor&) = delete;
    FrameFloor& operator=(const FrameFloor&) = delete;

private:
    QThread* thread_;
};

}  // namespace line_rate
