// GUI test support: a QApplication on Qt's offscreen platform, bounded waits that keep the
// event loop running, key presses into a dialog, and a catcher for the next message box.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "test_support/watchdog.h"

class CWnd;
class QWidget;

namespace gui_support {

inline constexpr std::chrono::milliseconds kDefaultWait{5000};

// The process's one QApplication, created on first use; offscreen unless QT_QPA_PLATFORM says
// otherwise.
QApplication& ensure_application();

// Runs the event loop until `condition` holds or `timeout` passes; false on timeout. Checks
// between events and on a short timer, so it neither spins nor sleeps blindly.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDefaultWait);

// Shows `window`, activates it and waits until it is the active window; false on timeout.
bool show_and_activate(QWidget* window, std::chrono::milliseconds timeout = kDefaultWait);

// Presses and releases `key` where the keyboard would deliver it: the dialog's focused widget,
// else the dialog window itself.
void press_key(CWnd& dialog, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types `text` into the focused widget of the dialog.
void type_text(CWnd& dialog, const QString& text);

// What a message box showed.
struct MessageBoxInfo {
    QString title;
    QString text;
    QString informative_text;                          // the line under the text, empty when there is none
    Qt::TextFormat informative_format = Qt::AutoText;  // how its label reads it
    QStringList buttons;                               // button texts, in the box's order
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;  // the box's parent window
    bool modal = false;
};

// Catches the next message box that opens after construction: records what it shows, runs
// `while_open` (if given) with the box still open, then presses OK (Enter). Arm it before
// the action that opens the box; the action returns once the box is closed.
class MessageBoxCatcher {
public:
    explicit MessageBoxCatcher(std::function<void()> while_open = nullptr);
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    bool caught() const { return info_.has_value(); }
    const MessageBoxInfo& info() const;
    // Waits (running the event loop) until a box was caught and closed; false on timeout.
    bool wait(std::chrono::milliseconds timeout = kDefaultWait);

private:
    void poll();
    std::unique_ptr<QTimer> timer_;
    std::function<void()> while_open_;
    std::optional<MessageBoxInfo> info_;
    bool closed_ = false;
};

// Fixture for GUI tests: the QApplication exists, and every test is bounded by a watchdog.
class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void TearDown() override;

private:
    test_support::Watchdog watchdog_{"a GUI test to finish", std::chrono::seconds(60)};
};

}  // namespace gui_support
