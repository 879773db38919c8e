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
    QTimer* frameTimer = nullptr;  // child of the label; runs only while texts keep arriving
};

struct DialogState {
    bool modal = false;
    QEventLoop* loop = nullptr;  // the modal loop while it runs
    bool ended = false;
    int endCode = -1;
    std::vector<WindowRecord*> children;  // template order, which is also the tab order
    int defaultButtonId = IDOK;           // the BS_DEFPUSHBUTTON's id, else IDOK
};

// One window: the widget, its template data, its text and the C++ object attached to it.
// Fields without a note are touched on the owner thread only.
struct WindowRecord {
    WindowKind kind = WindowKind::Dialog;
    int id = 0;
    std::atomic<DWORD> style{0};  // read on any thread
    DWORD exStyle = 0;
    std::thread::id owner;
    QPointer<QWidget> widget;
    WindowRecord* parent = nullptr;
    std::atomic<bool> alive{true};  // read on any thread

    CWnd* object = nullptr;              // guarded by the registry lock
    std::unique_ptr<CWnd> temporary;     // framework-owned stand-in when no object is attached
    bool ownsWindowObject = false;       // the object created this window (a dialog)

    mutable std::mutex textMutex;
    std::string text;             // guarded by textMutex
    bool textUnshown = false;      // guarded by textMutex: the widget does not show `text` yet
    bool repaintScheduled = false;  // guarded by textMutex: a wake-up or the frame timer will show it
    // No message map entry or override of the window procedure handles WM_SETTEXT: the default
    // procedure alone decides what a text does. Set on the owner thread, read by senders.
    std::atomic<bool> textByDefaultProc{true};

    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    bool inPaintEvent = false;

    ComboState combo;
    StaticState label;
    DialogState dialog;

    std::string Text() const;
    void SetText(std::string value);
    // Takes a text that the widget will show later; true when the caller must arrange that
    // repaint (nobody has yet), false when one is already on its way.
    bool SetTextToRepaint(const char* value);
};

// --- The registry of live windows; the one lock that guards CWnd <-> record links.
std::mutex& RegistryMutex();
std::shared_ptr<WindowRecord> NewRecord(WindowKind kind);
std::shared_ptr<WindowRecord> Lookup(HWND handle);           // nullptr when not live
std::shared_ptr<WindowRecord> LookupAttached(const CWnd* window);  // the record of window->m_hWnd
void Attach(WindowRecord& record, CWnd& window);
void Detach(WindowRecord& record);
// The attached object, else a framework-owned temporary one.
CWnd* ObjectFor(WindowRecord& record);
WindowRecord* RecordOfWidget(const QWidget* widget);  // walks up to the nearest window widget
void BindWidget(WindowRecord& record, QWidget* widget);
// Destroys the window and its children: marks them dead, releases blocked senders, drops
// posted messages, detaches objects, clears the application's main window, deletes widgets.
void DestroyWindowTree(WindowRecord& record);

// --- Dispatch on the owner thread, and the queue that brings other threads' messages there.
LRESULT Dispatch(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam);
bool InDispatch();
struct MessageFrame {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
const MessageFrame* CurrentMessage();
LRESULT SendFromOtherThread(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam,
                            LPARAM lParam);
bool Post(const std::shared_ptr<WindowRecord>& record, UINT message, WPARAM wParam, LPARAM lParam);
// A cross-thread WM_SETTEXT applied on the calling thread, when nothing could tell it from the
// round trip; false when the message must take the round trip instead.
bool SetTextInPlace(const std::shared_ptr<WindowRecord>& record, const char* text);
// Releases senders blocked on `record` and drops messages posted to it.
void CancelMessagesFor(const WindowRecord& record);
// Creates the pump on the GUI thread if needed; false when there is no QApplication.
bool EnsurePump();

// The class procedures: what a window of each kind does with a message nobody mapped.
LRESULT DefaultWindowProc(WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam);

// Fails loudly when a widget operation comes from a thread that does not own the window.
void RequireOwnerThread(const WindowRecord& record, const char* operation);

// Owner thread: whether the window is minimised, and the size of its client area.
bool IsMinimized(const WindowRecord& record);
QSize ClientSize(const WindowRecord& record);

// --- Dialog building and keyboard.
int MulDiv(int number, int numerator, int denominator);
// The average character width and the height of a font, which dialog units scale by.
struct BaseUnits {
    int x;
    int y;
};
BaseUnits DialogBaseUnits(const QFont& font);
// The font a dialog template resolves to.
QFont DialogFont(const rc::DialogTemplate& dialogTemplate);
// Builds the dialog widget and its controls from `dialogTemplate`; nullptr (with a message on
// stderr) when a control class is not supported.
std::shared_ptr<WindowRecord> BuildDialog(const rc::DialogTemplate& dialogTemplate, QWidget* parentWidget,
                                          bool modal);
void InstallDialogKeyboard(WindowRecord& dialog);
bool IsTabStop(const WindowRecord& control);
WindowRecord* NextTabItem(const WindowRecord& dialog, const WindowRecord* from, bool previous);
WindowRecord* DialogOf(WindowRecord& record);
// The window record that has the keyboard focus, nullptr when none (or only a dialog frame).
WindowRecord* FocusedRecord();
void FocusRecord(WindowRecord& record, Qt::FocusReason reason);
void UpdateDefaultButtonLook(WindowRecord& dialog);

// --- Controls.
// WM_SETTEXT on a static, on the owner thread: shown now after a quiet spell, else at the next
// display frame.
void ApplyStaticText(WindowRecord& record, const char* text);
// The owner thread's answer to a text applied elsewhere (SetTextInPlace): shows it now and
// starts the frame timer.
void RepaintStaticSoon(WindowRecord& record);
void ConnectButton(WindowRecord& button);
void ConnectComboBox(WindowRecord& combo);

// --- Painting and icons.
struct Icon {
    QImage large;  // SM_CXICON x SM_CYICON
    QImage small;  // SM_CXSMICON x SM_CYSMICON
};
bool IsLiveIcon(HICON icon);
HICON LoadIconResource(UINT id);
struct DeviceContext {
    QPainter* painter = nullptr;
    QImage offscreen;  // target when not inside a paint event
};
bool IsLiveDeviceContext(HDC dc);

// The message box of CWnd::MessageBox and CWinApp::OnHelp.
int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                   const std::string& detail = {});

const rc::ResourceTable& ActiveResources();

[[noreturn]] void FailLoudly(const std::string& message);

}  // namespace afx::detail
