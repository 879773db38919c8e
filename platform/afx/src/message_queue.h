// The queue that brings other threads' messages to the owner thread.
#pragma once

#include <memory>

#include "window_record.h"

namespace afx::detail {

LRESULT send_from_other_thread(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam);
bool post(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam);
// A cross-thread WM_SETTEXT applied on the calling thread, when nothing could tell it from the
// round trip; false when the message must take the round trip instead.
bool set_text_in_place(const std::shared_ptr<WindowRecord>& record, const char* text);
// Releases senders blocked on `record` and drops messages posted to it.
void cancel_messages_for(const WindowRecord& record);
// What the queue is handed of the windows it carries messages to, when its pump is made.
struct PumpCallbacks {
    // Handles a message on the owner thread.
    LRESULT (*deliver)(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam);
    // Shows, on the owner thread, a text that set_text_in_place applied.
    void (*repaint)(WindowRecord& record);
    // Called on any thread.
    bool (*is_alive)(const WindowRecord& record);
};
// Creates the pump on the GUI thread if needed; false when there is no QApplication.
bool make_pump(const PumpCallbacks& callbacks);
// The owner thread is about to run code of the program; set_text_in_place waits for a sleeping owner.
void owner_is_running();
// While one lives, the owner runs only framework code that no code of the program can watch (the
// status line's frame: its text put on the label, painted and flushed to the display), so texts
// from other threads are applied in place as while it sleeps, and their senders do not wait for
// the display. Code of the program dispatched meanwhile ends it early (owner_is_running).
class OwnerInFrameworkCode {
public:
    OwnerInFrameworkCode();
    ~OwnerInFrameworkCode();
    OwnerInFrameworkCode(const OwnerInFrameworkCode&) = delete;
    OwnerInFrameworkCode& operator=(const OwnerInFrameworkCode&) = delete;
};

}  // namespace afx::detail
