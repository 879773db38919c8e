// Seams for tests of the framework and of programs built on it, in tellvane_afx_testing: they
// reach the framework through its hook table, which the shipped program leaves empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "afx/types.h"
#include "rc/resource_tables.h"

class CWnd;
class CDialog;
class QWidget;
class QFont;

namespace afx::testing {

// The next AfxBeginThread fails (returns NULL) without creating a thread.
void fail_next_thread_creation();

// Waits, without running any event loop, until at least `count` messages sent from other
// threads are queued and not yet handled; false on timeout.
bool wait_for_queued_sends(std::size_t count, std::chrono::milliseconds timeout);

// The widget behind a window, or nullptr.
QWidget* widget_of(const CWnd& window);

// The end code that EndDialog recorded for a modeless dialog; -1 while none.
int modeless_end_code(const CDialog& dialog);

// Base units of a font as the dialog conversion measures them.
struct BaseUnits {
    int x;
    int y;
};
BaseUnits dialog_base_units(const QFont& font);
// The font a dialog template resolves to, and its base units.
QFont dialog_font(const rc::DialogTemplate& dialog_template);

// Makes IsIconic() report TRUE and GetClientRect() report the given client size for `window`,
// until cleared or the window is destroyed.
void simulate_iconic(CWnd& window, int client_width, int client_height);
void clear_simulated_iconic(CWnd& window);

struct DrawIconCall {
    int x;
    int y;
    HICON icon;
};

// While alive, records every CDC::DrawIcon on any paint context (one recorder at a time).
class PaintRecorder {
public:
    PaintRecorder();
    ~PaintRecorder();
    PaintRecorder(const PaintRecorder&) = delete;
    PaintRecorder& operator=(const PaintRecorder&) = delete;
    std::vector<DrawIconCall> draw_icon_calls() const;
};

// While alive, `drawn` is called on the owner thread with every plain-text static the framework
// draws itself, from inside that paint, however the paint reaches the display (one watcher at a
// time).
class TextDrawWatcher {
public:
    explicit TextDrawWatcher(std::function<void(QWidget& label)> drawn);
    ~TextDrawWatcher();
    TextDrawWatcher(const TextDrawWatcher&) = delete;
    TextDrawWatcher& operator=(const TextDrawWatcher&) = delete;
};

// While alive, resources come from `table` instead of rc::kModuleResources.
class ScopedResourceTable {
public:
    explicit ScopedResourceTable(const rc::ResourceTable& table);
    ~ScopedResourceTable();
    ScopedResourceTable(const ScopedResourceTable&) = delete;
    ScopedResourceTable& operator=(const ScopedResourceTable&) = delete;

private:
    const rc::ResourceTable* previous_;
};

}  // namespace afx::testing
