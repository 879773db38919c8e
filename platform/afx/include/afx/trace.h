// Who may follow the framework steps that cross or end a thread, as a program's own trace. None
// is installed unless the program asks for one; each step then pays one pointer test.
#pragma once

#include <cstdint>

#include "afx/types.h"

namespace afx {

enum class TracedStep : std::uint8_t {
    ThreadCreated,  // AfxBeginThread returned: thread id and handle, the creation flags
    ThreadResumed,  // CWinThread::ResumeThread returned: the previous suspend count
    TextSent,       // a WM_SETTEXT from another thread than the window's returned
    MessagePosted,  // PostMessage returned
    Command,        // a WM_COMMAND is about to be handled: notification code and control id
    MessageBox,     // a message box was closed: its text, caption and result
    DialogEnded,    // EndDialog: the end code
};

// The pointers are the caller's and valid only while the tracer is told.
struct TracedFrameworkStep {
    TracedStep step;
    int window_id = 0;  // the target control's id; 0 for a dialog or none
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    const char* text = nullptr;
    const char* caption = nullptr;
    DWORD thread_id = 0;
    HANDLE thread = nullptr;
    DWORD flags = 0;
    std::int64_t result = 0;
};

// Told on whichever thread takes the step: it must copy what it needs and return at once, and
// never call into the framework.
class FrameworkTracer {
public:
    virtual ~FrameworkTracer() = default;
    virtual void framework_step(const TracedFrameworkStep& step) = 0;
};

// Installs `tracer` (which must outlive every thread that may still take a step), or none.
void install_framework_tracer(FrameworkTracer* tracer);

}  // namespace afx
