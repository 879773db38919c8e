// One window as the framework keeps it: the widget, its template data, its text and the C++
// object attached to it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"

class QEventLoop;
class QTimer;

namespace afx::detail {

enum class WindowKind { Dialog, Button, Static, ComboBox };

struct ComboState {
    int selected = CB_ERR;  // ours, not QComboBox's: typing clears it, QComboBox keeps its index
    bool sorted = false;
};

struct StaticState {
    QTimer* frame_timer = nullptr;    // child of the label; runs only while texts keep arriving
    QObject* text_painter = nullptr;  // child of the label; paints it from a layout made once per text
};

struct DialogState {
    bool modal = false;
    QEventLoop* loop = nullptr;  // the modal loop while it runs
    bool ended = false;
    int end_code = -1;
    std::vector<WindowRecord*> children;  // template order, which is also the tab order
    int default_button_id = IDOK;         // the BS_DEFPUSHBUTTON's id, else IDOK
};

// Fields without a note are touched on the owner thread only.
struct WindowRecord {
    WindowKind kind = WindowKind::Dialog;
    int id = 0;
    std::atomic<DWORD> style{0};  // read on any thread
    DWORD ex_style = 0;
    std::thread::id owner;
    QPointer<QWidget> widget;
    WindowRecord* parent = nullptr;
    std::atomic<bool> alive{true};  // read on any thread

    CWnd* object = nullptr;           // guarded by the registry lock
    std::unique_ptr<CWnd> stand_in;   // framework-owned; answers while no object is attached
    bool owns_window_object = false;  // the object created this window (a dialog)

    mutable std::mutex text_mutex;
    std::string text;                // guarded by text_mutex
    bool text_unshown = false;       // guarded by text_mutex: the widget does not show `text` yet
    bool repaint_scheduled = false;  // guarded by text_mutex: a wake-up or the frame timer will show it
    // No message map entry or override of the window procedure handles WM_SETTEXT: the default
    // procedure alone decides what a text does. Set on the owner thread, read by senders.
    std::atomic<bool> text_by_default_proc{true};

    HICON big_icon = nullptr;
    HICON small_icon = nullptr;
    bool in_paint_event = false;

    ComboState combo;
    StaticState label;
    DialogState dialog;

    std::string current_text() const;
    void set_text(std::string value);
    // Takes a text that the widget will show later; true when the caller must arrange that
    // repaint (nobody has yet), false when one is already on its way.
    bool set_text_to_repaint(const char* value);
};

}  // namespace afx::detail
