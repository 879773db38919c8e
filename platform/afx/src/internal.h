// Shared machinery of the framework layer: window records, the cross-thread message pump,
// dispatch, dialog building and the helpers the .cpp files share. The layer's .cpp files and its
// white-box tests include it; the application never does.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "hooks.h"

class QEventLoop;
class QTimer;
class QPainter;
class QFont;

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

// One window: the widget, its template data, its text and the C++ object attached to it.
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
    std::unique_ptr<CWnd> temporary;  // framework-owned stand-in when no object is attached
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

// --- The registry of live windows; the one lock that guards CWnd <-> record links.
std::mutex& registry_mutex();
std::shared_ptr<WindowRecord> new_record(WindowKind kind);
std::shared_ptr<WindowRecord> lookup(HWND handle);                  // nullptr when not live
std::shared_ptr<WindowRecord> lookup_attached(const CWnd* window);  // the record of window->m_hWnd
void attach(WindowRecord& record, CWnd& window);
void detach(WindowRecord& record);
// The attached object, else a framework-owned temporary one.
CWnd* object_for(WindowRecord& record);
WindowRecord* record_of_widget(const QWidget* widget);  // walks up to the nearest window widget
void bind_widget(WindowRecord& record, QWidget* widget);
// Destroys the window and its children: marks them dead, releases blocked senders, drops
// posted messages, detaches objects, clears the application's main window, deletes widgets.
void destroy_window_tree(WindowRecord& record);

// --- Dispatch on the owner thread, and the queue that brings other threads' messages there.
LRESULT dispatch(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam);
bool in_dispatch();
struct MessageFrame {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
const MessageFrame* current_message();
LRESULT send_from_other_thread(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam);
bool post(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wparam, LPARAM lparam);
// A cross-thread WM_SETTEXT applied on the calling thread, when nothing could tell it from the
// round trip; false when the message must take the round trip instead.
bool set_text_in_place(const std::shared_ptr<WindowRecord>& record, const char* text);
// Releases senders blocked on `record` and drops messages posted to it.
void cancel_messages_for(const WindowRecord& record);
// Creates the pump on the GUI thread if needed; false when there is no QApplication.
bool ensure_pump();

// The class procedures: what a window of each kind does with a message nobody mapped.
LRESULT default_window_proc(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam);

// Fails loudly when a widget operation comes from a thread that does not own the window.
void require_owner_thread(const WindowRecord& record, const char* operation);

// Owner thread: whether the window is minimised, and the size of its client area.
bool is_minimized(const WindowRecord& record);
QSize client_size(const WindowRecord& record);

// --- Dialog building and keyboard.
int mul_div(int number, int numerator, int denominator);
// The average character width and the height of a font, which dialog units scale by.
struct BaseUnits {
    int x;
    int y;
};
BaseUnits dialog_base_units(const QFont& font);
// A template's point size is its size at the standard desktop font: Qt's own general font when
// no desktop sets one. Desktops that enlarge the general font (rather than the DPI) scale the
// dialog's font, and with it its dialog units, by the desktop's size over this one.
inline constexpr double kStandardDesktopPoints = 9.0;
double desktop_font_scale();
// The font a dialog template resolves to, scaled by desktop_font_scale().
QFont dialog_font(const rc::DialogTemplate& dialog_template);
// Whether top-level windows with a caption get our title bar instead of the platform's
// (Wayland, where Qt's own offers maximize and minimize on every window).
bool draws_own_title_bar();
// Puts our title bar across the top of `window` (made frameless); returns its height.
int add_title_bar(QWidget& window);
// Builds the dialog widget and its controls from `dialog_template`; nullptr (with a message on
// stderr) when a control class is not supported.
std::shared_ptr<WindowRecord> build_dialog(const rc::DialogTemplate& dialog_template, QWidget* parent_widget,
                                           bool modal);
void install_dialog_keyboard(WindowRecord& dialog);
bool is_tab_stop(const WindowRecord& control);
WindowRecord* next_tab_item(const WindowRecord& dialog, const WindowRecord* from, bool previous);
WindowRecord* dialog_of(WindowRecord& record);
// The window record that has the keyboard focus, nullptr when none (or only a dialog frame).
WindowRecord* focused_record();
void focus_record(WindowRecord& record, Qt::FocusReason reason);
void update_default_button_look(WindowRecord& dialog);

// --- Controls.
// WM_SETTEXT on a static, on the owner thread: shown now after a quiet spell, else at the next
// display frame.
void apply_static_text(WindowRecord& record, const char* text);
// The owner thread's answer to a text applied elsewhere (set_text_in_place): shows it now and
// starts the frame timer.
void repaint_static_soon(WindowRecord& record);
void connect_button(WindowRecord& button);
void connect_combo_box(WindowRecord& combo);

// --- Painting and icons.
struct Icon {
    QImage large;  // SM_CXICON x SM_CYICON
    QImage small;  // SM_CXSMICON x SM_CYSMICON
};
bool is_live_icon(HICON icon);
HICON load_icon_resource(UINT id);
struct DeviceContext {
    QPainter* painter = nullptr;
    QImage offscreen;  // target when not inside a paint event
};
bool is_live_device_context(HDC dc);

// The message box of CWnd::MessageBox and CWinApp::OnHelp.
// Closes every message box now shown, as its OK would; each show_message_box returns once its
// loop is left.
void end_message_boxes();
int show_message_box(QWidget* owner, const std::string& text, const std::string& caption,
                     const std::string& detail = {});

const rc::ResourceTable& active_resources();

[[noreturn]] void fail_loudly(const std::string& message);

}  // namespace afx::detail
