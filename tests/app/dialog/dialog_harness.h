// A live main dialog on Qt's offscreen platform with a pseudo-terminal behind Com1, and the
// few moves a person makes on it: clicks, keys, picking list entries.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "TellvaneDlg.h"
#include "gui_support/gui_support.h"
#include "test_support/line_flood.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"

namespace dialog_test {

// The dialog the application object runs, once InitInstance has made it.
CTellvaneDlg* MainDialog();
// The status line's text.
std::string StatusOf(CTellvaneDlg& dialog);

// What a flood sends before a test ends the reception: many times what the line holds, so the
// receiver is well behind the sender.
inline constexpr std::uint64_t kFloodBeforeEnd = 32 * 1024;

// The dialog runs modeless, so that a failing check can never leave a modal loop waiting for
// a key; the end code is read from the framework instead of from DoModal.
class DialogTest : public gui_support::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    CTellvaneDlg& Dlg() { return *dialog_; }
    test_support::PtyPair& Line() { return line_; }
    test_support::PortDir& Ports() { return ports_; }

    std::string Status();
    // The control id of the focused window, 0 when none has the focus.
    int FocusedId();
    int EndCode();
    bool Enabled(CWnd& control) { return control.IsWindowEnabled() != FALSE; }

    void Click(CWnd& button);
    void Press(int key);
    // Focuses the list and moves its selection with the arrow keys, as the keyboard does.
    void Pick(CComboBox& list, int index);
    // Replaces the list's field with typed text, which leaves the list without a selection.
    void TypeInto(CComboBox& list, const QString& text);

    bool WaitForStatus(const std::string& text);
    // The status line shows received bytes and the flood has sent kFloodBeforeEnd bytes.
    bool FloodIsShown(const test_support::LineFlood& flood);
    // Start clicked and the receiver's first text seen.
    void StartReceiving();
    // Stop clicked and the receiver's end handled.
    void StopReceiving();
    // The buttons as the reception states show them.
    void ExpectIdleButtons();
    void ExpectBusyButtons();

private:
    test_support::PortDir ports_;
    test_support::PtyPair line_;
    std::unique_ptr<CTellvaneDlg> dialog_;
};

// True when the port can be had by the next opener at once.
bool PortIsFree(const char* port_name);

}  // namespace dialog_test
