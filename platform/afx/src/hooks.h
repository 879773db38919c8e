// The one place where a program's harness may step into the framework. The shipped program
// installs nothing: every hook is then absent and the framework does what Windows does.
#pragma once

#include <QSize>

class QWidget;

#include <cstddef>
#include <optional>

#include "afx/types.h"
#include "rc/resource_tables.h"

namespace afx::detail {

struct WindowRecord;

// Any member may be null. Called on whichever thread reaches the behaviour; each must be safe
// for that.
struct FrameworkHooks {
    // True when the next thread must not be created.
    bool (*refuse_thread)() = nullptr;
    // Told the number of messages sent from other threads and not yet taken by the owner, each
    // time it changes; called with the message queue's lock held.
    void (*sent_queue_changed)(std::size_t queued) = nullptr;
    // A client size when the window is to count as minimised with that size, else nothing.
    std::optional<QSize> (*minimized_client_size)(const WindowRecord& record) = nullptr;
    // Told of every icon a paint context draws.
    void (*drew_icon)(int x, int y, HICON icon) = nullptr;
    // The resource table to use instead of the module's own; nullptr keeps the module's.
    const rc::ResourceTable* (*resource_table)() = nullptr;
    // Told on the owner thread, from inside the paint, each time the framework draws a plain-text
    // static itself, whether the paint came through Qt's repaint or went straight to the display.
    void (*drawing_text)(QWidget& label) = nullptr;
};

// Installs `hooks` (which must outlive every use), or none with nullptr.
void install_hooks(const FrameworkHooks* hooks);
// The installed hooks, nullptr when none.
const FrameworkHooks* installed_hooks();

}  // namespace afx::detail
