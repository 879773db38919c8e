// The dialog that owns the port connection, created modeless on Qt's offscreen platform, and
// the fixtures that put a fake device or a pseudo-terminal behind a COM name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TellvaneDlg.h"
#include "gui_support/gui_support.h"
#include "test_support/port_dir.h"
#include "test_support/pty_pair.h"
#include "win32/testing/fake_device.h"

namespace connection_test {

using tellvane::win32::testing::FakeDevice;
using tellvane::win32::testing::Operation;
using Bytes = std::vector<std::uint8_t>;

// Keeps the receiver's end message instead of handling it, so that a test owns the thread's end.
class ObservedDialog : public CTellvaneDlg {
public:
    struct EndMessage {
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<EndMessage> end_messages;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class ConnectionTest : public gui_support::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Status() const;
    void SetStatus(const char* text);

    // The receiver as the dialog starts it: suspended, kept after its end, run flag set, resumed.
    void StartReceiver();
    // As the dialog's Stop: the flag first, then the wait event.
    void StopReceiver();
    // Waits until the receiver is blocked writing its next status text, runs `while_blocked`,
    // then lets exactly that write through and returns the text the status line took.
    std::string NextStatusText(const std::function<void()>& while_blocked = nullptr);
    // Runs the event loop until the end message has come, then waits for the thread to end and
    // expects its exit code 0.
    void FinishReceiver();
    bool ReceiverEnded() const;

    test_support::PortDir ports_;  // no COM name reaches a real device
    ObservedDialog dialog_;
    CWinThread* receiver_ = nullptr;
};

// A fake device under COM3, opened at 115200.
class FakePortTest : public ConnectionTest {
protected:
    static constexpr int kPort = 3;
    void OpenFake();
    int Count(Operation operation) const;

    FakeDevice device_{"COM3"};
};

// A pseudo-terminal under COM5: the test plays the far end of the line on the master side.
class PtyPortTest : public ConnectionTest {
protected:
    static constexpr int kPort = 5;
    void SetUp() override;
    void OpenPty(int baud_index = 4);
    // Arms the wait, sends the bytes and returns once the receive event reports them queued.
    void SendAndAwait(const Bytes& bytes);

    test_support::PtyPair pty_;
};

}  // namespace connection_test
