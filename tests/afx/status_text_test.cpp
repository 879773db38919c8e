// Status texts from other threads: whether the owner thread applies a text or the sender does,
// no program can tell. A handler still runs on the owner; a busy owner still holds the sender;
// posted messages around a send see its text; texts reach the label once per display frame,
// the last of a burst included, and nothing ticks once the texts stop.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "test_dialog.h"

namespace afx_test {
namespace {

using namespace std::chrono_literals;

// A status line of the program's own class that sees WM_SETTEXT in its message map.
class MappedStatic : public CStatic {
public:
    std::atomic<int> texts{0};
    std::thread::id thread;

protected:
    LRESULT OnSetText(WPARAM, LPARAM)
    {
        thread = std::this_thread::get_id();
        ++texts;
        return Default();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MappedStatic, CStatic)
ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

// A status line of the program's own class that overrides the window procedure.
class ProcedureStatic : public CStatic {
public:
    std::atomic<int> texts{0};
    std::thread::id thread;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_SETTEXT) {
            thread = std::this_thread::get_id();
            ++texts;
        }
        return CStatic::WindowProc(message, wParam, lParam);
    }
};

enum class StatusClass { Framework, Mapped, Procedure };

// The main test template with its status line bound to an object of the chosen class, and a
// posted message whose handler notes the status text it finds.
class StatusDialog : public CDialog {
public:
    explicit StatusDialog(StatusClass statusClass = StatusClass::Framework)
        : CDialog(kMainDialog), m_statusClass(statusClass)
    {}

    CStatic plain;
    MappedStatic mapped;
    ProcedureStatic procedure;
    std::vector<std::pair<WPARAM, std::string>> seen;  // (wParam, status text) per WM_TEST_VALUE

    CWnd& Status()
    {
        switch (m_statusClass) {
        case StatusClass::Mapped:
            return mapped;
        case StatusClass::Procedure:
            return procedure;
        default:
            return plain;
        }
    }
    std::string StatusText()
    {
        std::string text;
        Status().GetWindowText(text);
        return text;
    }
    bool Open() { return Create() && gui_support::show_and_activate(afx::testing::widget_of(*this)); }
    QLabel* Label() { return qobject_cast<QLabel*>(afx::testing::widget_of(Status())); }

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, kStatusId, Status()); }
    LRESULT OnTestValue(WPARAM wParam, LPARAM)
    {
        seen.emplace_back(wParam, StatusText());
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    StatusClass m_statusClass;
};

BEGIN_MESSAGE_MAP(StatusDialog, CDialog)
ON_MESSAGE(WM_TEST_VALUE, OnTestValue)
END_MESSAGE_MAP()

template <typename Work>
auto OnWorker(Work work)
{
    return std::async(std::launch::async, std::move(work));
}

template <typename Future>
bool Ready(Future& future)
{
    return future.wait_for(0s) == std::future_status::ready;
}

bool FrameTimersStopped(QLabel& label)
{
    for (const QTimer* timer : label.findChildren<QTimer*>())
        if (timer->isActive())
            return false;
    return true;
}

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget& widget) : widget_(widget) { widget.installEventFilter(this); }
    ~PaintCount() override { widget_.removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }

private:
    QWidget& widget_;
};

// Notes each text a label is drawn with, whichever way the paint takes to the display.
class DrawnTexts {
public:
    explicit DrawnTexts(QLabel& label)
        : watcher_([this, &label](QWidget& drawn) {
              if (&drawn == &label)
                  texts.push_back(label.text());
          })
    {}
    std::vector<QString> texts;

private:
    afx::testing::TextDrawWatcher watcher_;
};

class StatusTextTest : public gui_support::GuiTest {};

// Whatever the owner does meanwhile, a worker's text is readable everywhere once the send has
// returned, and its last text reaches the label.
TEST_F(StatusTextTest, WorkerTextsAreReadableAtOnceAndTheLastIsShownWhileTheOwnerWaitsOrIsInABox)
{
    enum class Owner { InItsEventLoop, InAMessageBox };
    for (Owner owner : {Owner::InItsEventLoop, Owner::InAMessageBox}) {
        SCOPED_TRACE(owner == Owner::InItsEventLoop ? "event loop" : "message box");
        StatusDialog dialog;
        ASSERT_TRUE(dialog.Open());
        constexpr int kTexts = 2000;
        std::future<std::vector<std::string>> written;
        bool shown = false;
        auto stream = [&] {
            written = OnWorker([&dialog] {
                std::vector<std::string> mismatches;
                for (int i = 0; i < kTexts; ++i) {
                    std::string text = "InChar = " + std::to_string(i);
                    dialog.Status().SetWindowText(text.c_str());
                    std::string got;
                    dialog.Status().GetWindowText(got);
                    if (got != text)
                        mismatches.push_back(got + " instead of " + text);
                }
                return mismatches;
            });
            shown = gui_support::wait_until(
                [&] { return Ready(written) && dialog.Label()->text() == QString("InChar = %1").arg(kTexts - 1); });
        };
        if (owner == Owner::InItsEventLoop) {
            stream();
        } else {
            gui_support::MessageBoxCatcher catcher(stream);
            dialog.MessageBox("Waiting", "Box", MB_OK);
            ASSERT_TRUE(catcher.caught());
        }
        EXPECT_TRUE(shown) << "the label shows \"" << dialog.Label()->text().toStdString() << "\"";
        ASSERT_TRUE(written.valid());
        EXPECT_EQ(written.get(), std::vector<std::string>{});
        EXPECT_EQ(dialog.StatusText(), "InChar = " + std::to_string(kTexts - 1)) << "as the owner reads it";
    }
}

// An owner busy outside its event loop (here: this test's own code) holds the sender, as a
// thread that retrieves no message would; the text lands when the owner pumps again.
TEST_F(StatusTextTest, SenderWaitsForAnOwnerThatIsBusyOutsideItsEventLoop)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    dialog.Status().SetWindowText("before");
    auto sent = OnWorker([&] { dialog.Status().SetWindowText("after"); });
    ASSERT_TRUE(afx::testing::wait_for_queued_sends(1, 5s)) << "the text did not wait for the owner";
    EXPECT_FALSE(Ready(sent));
    EXPECT_EQ(dialog.StatusText(), "before");
    ASSERT_TRUE(gui_support::wait_until([&] { return Ready(sent); }));
    EXPECT_EQ(dialog.StatusText(), "after");
}

// A status line of the program's own class sees every text on the owner thread, and its
// sender waits for that, even while the owner sleeps in its event loop.
TEST_F(StatusTextTest, StatusLineWithItsOwnHandlingGetsEveryTextOnTheOwnerThread)
{
    for (StatusClass statusClass : {StatusClass::Mapped, StatusClass::Procedure}) {
        SCOPED_TRACE(statusClass == StatusClass::Mapped ? "message map entry" : "window procedure");
        StatusDialog dialog(statusClass);
        ASSERT_TRUE(dialog.Open());
        constexpr int kTexts = 50;
        auto sent = OnWorker([&] {
            for (int i = 0; i < kTexts; ++i)
                dialog.Status().SetWindowText(("text " + std::to_string(i)).c_str());
        });
        ASSERT_TRUE(gui_support::wait_until([&] { return Ready(sent); }));
        int texts = statusClass == StatusClass::Mapped ? dialog.mapped.texts.load() : dialog.procedure.texts.load();
        std::thread::id thread = statusClass == StatusClass::Mapped ? dialog.mapped.thread : dialog.procedure.thread;
        EXPECT_EQ(texts, kTexts);
        EXPECT_EQ(thread, std::this_thread::get_id());
        EXPECT_EQ(dialog.StatusText(), "text 49");
    }
}

// Sent before posted: a message posted before a text is sent, and still queued when the send
// arrives, finds that text; one posted after the send returned always does. (An owner that
// is awake may take the first post before the send arrives; then it finds the old text, on
// Windows too.)
TEST_F(StatusTextTest, MessagesPostedAroundASentTextFindIt)
{
    for (bool ownerBusy : {true, false}) {
        SCOPED_TRACE(ownerBusy ? "owner busy" : "owner in its event loop");
        StatusDialog dialog;
        ASSERT_TRUE(dialog.Open());
        dialog.Status().SetWindowText("old");
        auto worker = OnWorker([&] {
            dialog.PostMessage(WM_TEST_VALUE, 1, 0);
            dialog.Status().SetWindowText("new");
            dialog.PostMessage(WM_TEST_VALUE, 2, 0);
        });
        if (ownerBusy) {
            ASSERT_TRUE(afx::testing::wait_for_queued_sends(1, 5s));
        }
        ASSERT_TRUE(gui_support::wait_until([&] { return dialog.seen.size() == 2; }));
        worker.get();
        using Seen = std::pair<WPARAM, std::string>;
        if (ownerBusy) {
            EXPECT_EQ(dialog.seen[0], (Seen{1, "new"})) << "a posted message went before the sent text";
        } else {
            EXPECT_EQ(dialog.seen[0].first, 1u);
        }
        EXPECT_EQ(dialog.seen[1], (Seen{2, "new"}));
    }
}

// Runs `work` (once) from inside the label's next paint with `text`.
class PaintHook {
public:
    PaintHook(QLabel& label, QString text, std::function<void()> work)
        : work_(std::move(work)), watcher_([this, &label, text = std::move(text)](QWidget& drawn) {
              if (&drawn == &label && work_ && label.text() == text)
                  std::exchange(work_, nullptr)();
          })
    {}

private:
    std::function<void()> work_;
    afx::testing::TextDrawWatcher watcher_;
};

// Painting a frame runs no code of the program, however the paint reaches the label, so a text
// sent meanwhile is applied at once: a sender never waits for the display.
TEST_F(StatusTextTest, TextSentWhileTheOwnerPaintsAFrameDoesNotWaitForIt)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    QLabel& label = *dialog.Label();
    dialog.Status().SetWindowText("before");  // the label's painting is set up with its first text
    ASSERT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }));
    std::future<void> sent;
    bool returnedDuringThePaint = false;
    PaintHook hook(label, "second", [&] {
        sent = OnWorker([&] { dialog.Status().SetWindowText("sent during the paint"); });
        returnedDuringThePaint = sent.wait_for(5s) == std::future_status::ready;
    });
    // The first text is shown with the handler's other changes, the second by the next frame.
    dialog.Status().SetWindowText("first");
    dialog.Status().SetWindowText("second");
    ASSERT_TRUE(gui_support::wait_until([&] { return sent.valid() && Ready(sent); })) << "no frame painted \"second\"";
    EXPECT_TRUE(returnedDuringThePaint) << "the sender waited for the frame to end";
    EXPECT_EQ(dialog.StatusText(), "sent during the paint");
    EXPECT_TRUE(gui_support::wait_until([&] { return label.text() == "sent during the paint"; }));
}

// What the display shows of a widget: its window's pixels, as last flushed, where it lies.
QImage OnDisplay(QWidget& widget)
{
    QWidget& window = *widget.window();
    const QRect where(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    return window.screen()->grabWindow(window.winId(), where.x(), where.y(), where.width(), where.height()).toImage();
}

// A new text repaints only where the old and the new text lie; nothing of a longer text before
// it stays behind, and the label looks as if it had been painted whole.
TEST_F(StatusTextTest, ANewTextLeavesNothingOfTheOldOneOnTheDisplay)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    QLabel& label = *dialog.Label();
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"Start worker Thread", "InChar = 0"},
        {"InChar = ff", "InChar = 1"},
        {"InChar = 1", ""},
        {"", "InChar = 7f"},
        {"InChar = 7f", "Com Port Disconnected"},
        {"a text long enough to take more than one line of the status line, and then a third one too", "InChar = 2"}};
    for (const auto& change : cases) {
        SCOPED_TRACE(std::string(change.before) + " -> " + change.after);
        dialog.Status().SetWindowText(change.before);
        ASSERT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }));
        auto sent = OnWorker([&] { dialog.Status().SetWindowText(change.after); });
        ASSERT_TRUE(gui_support::wait_until(
            [&] { return Ready(sent) && label.text() == change.after && FrameTimersStopped(label); }));
        const QImage shown = OnDisplay(label);
        label.repaint();
        EXPECT_EQ(shown, OnDisplay(label)) << "the display differs from the label painted whole";
    }
}

// A new text goes to the display past Qt's repaint only where nothing lies over the status line:
// a widget stacked above it keeps its place on the display whatever texts arrive under it.
TEST_F(StatusTextTest, AWidgetOverTheStatusLineStaysOverItsNewTexts)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    QLabel& label = *dialog.Label();
    QWidget cover(label.parentWidget());
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, Qt::red);
    cover.setPalette(palette);
    cover.setGeometry(QRect(label.geometry().topLeft(), QSize(label.width() / 2, label.height())));
    cover.raise();
    cover.show();
    const QRect covered(QPoint(0, 0), cover.size());  // in the label's coordinates too
    dialog.Status().SetWindowText("before");
    ASSERT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }));
    for (const char* text : {"InChar = 0", "Com Port Disconnected"}) {
        SCOPED_TRACE(text);
        auto sent = OnWorker([&] { dialog.Status().SetWindowText(text); });
        ASSERT_TRUE(
            gui_support::wait_until([&] { return Ready(sent) && label.text() == text && FrameTimersStopped(label); }));
        const QImage shown = OnDisplay(label).convertToFormat(QImage::Format_RGB32);
        QImage red(covered.size() * shown.devicePixelRatio(), QImage::Format_RGB32);
        red.fill(Qt::red);
        EXPECT_EQ(shown.copy(QRect(covered.topLeft() * shown.devicePixelRatio(), red.size())), red)
            << "the new text was drawn over the widget above it";
    }
}

// A worker streaming texts while its window is destroyed comes back, and later texts fail.
TEST_F(StatusTextTest, WorkerStreamingTextsComesBackWhenTheWindowIsDestroyed)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    auto worker = OnWorker([&] {
        while (!stop) {
            dialog.Status().SetWindowText("InChar = 55");
            ++sent;
        }
    });
    ASSERT_TRUE(gui_support::wait_until([&] { return sent > 100; }));
    dialog.DestroyWindow();
    stop = true;
    test_support::Watchdog watchdog("the streaming worker to come back", 5s);
    worker.get();
    EXPECT_EQ(dialog.Status().GetSafeHwnd(), nullptr);
    EXPECT_EQ(dialog.StatusText(), "");
}

// The same objects on a window made anew: a thread that sent texts to the old window sends its
// next ones to the new window, not to what it found before.
TEST_F(StatusTextTest, AThreadsTextsFollowTheObjectToItsNextWindow)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    std::promise<void> reopened;
    auto worker = OnWorker([&, reopened = reopened.get_future()] {
        dialog.Status().SetWindowText("to the first window");
        reopened.wait();
        dialog.Status().SetWindowText("to the second window");
    });
    ASSERT_TRUE(gui_support::wait_until([&] { return dialog.StatusText() == "to the first window"; }));
    dialog.DestroyWindow();
    ASSERT_TRUE(dialog.Open());
    reopened.set_value();
    ASSERT_TRUE(gui_support::wait_until([&] { return Ready(worker); }));
    EXPECT_EQ(dialog.StatusText(), "to the second window");
    EXPECT_TRUE(gui_support::wait_until([&] { return dialog.Label()->text() == "to the second window"; }));
}

// The owner's own texts: the first after a quiet spell shows at once, later ones at the next
// frame; once the texts stop, the frame timer stops too, so an idle line wakes nobody.
TEST_F(StatusTextTest, TextsAreShownOncePerFrameAndNothingTicksAfterwards)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    QLabel& label = *dialog.Label();
    ASSERT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }));
    dialog.Status().SetWindowText("first");
    EXPECT_EQ(label.text(), "first");
    dialog.Status().SetWindowText("second");
    dialog.Status().SetWindowText("third");
    EXPECT_EQ(label.text(), "first") << "a text within the frame was painted at once";
    EXPECT_EQ(dialog.StatusText(), "third");
    EXPECT_TRUE(gui_support::wait_until([&] { return label.text() == "third"; }));
    EXPECT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }))
        << "the frame timer keeps running with no text arriving";

    auto worker = OnWorker([&] {
        for (int i = 0; i < 1000; ++i)
            dialog.Status().SetWindowText(("burst " + std::to_string(i)).c_str());
    });
    EXPECT_TRUE(gui_support::wait_until([&] { return Ready(worker) && label.text() == "burst 999"; }));
    EXPECT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }))
        << "the frame timer keeps running after the burst";
}

// However many texts come in one frame, the status line is painted once for them, with the last
// one, and nothing else of the dialog is painted for them.
TEST_F(StatusTextTest, TextsOfOneFrameArePaintedOnceWithTheLastAndNothingElseIsPainted)
{
    StatusDialog dialog;
    ASSERT_TRUE(dialog.Open());
    QLabel& label = *dialog.Label();
    dialog.Status().SetWindowText("before");
    ASSERT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }));
    DrawnTexts label_paints(label);
    PaintCount dialog_paints(*afx::testing::widget_of(dialog));

    // The owner's own texts, all within one handler: the first is painted, then the last.
    for (int i = 0; i < 500; ++i)
        dialog.Status().SetWindowText(("own " + std::to_string(i)).c_str());
    ASSERT_TRUE(gui_support::wait_until([&] { return FrameTimersStopped(label); }));
    EXPECT_LE(label_paints.texts.size(), 2u);
    ASSERT_FALSE(label_paints.texts.empty());
    EXPECT_EQ(label_paints.texts.back(), "own 499");

    // A worker's texts: at most one paint per frame, the last text painted last.
    label_paints.texts.clear();
    QTimer* frame = nullptr;
    for (QTimer* timer : label.findChildren<QTimer*>())
        frame = timer;
    ASSERT_NE(frame, nullptr) << "the status line has no frame timer";
    int frames = 0;
    QObject::connect(frame, &QTimer::timeout, &label, [&] { ++frames; });
    auto worker = OnWorker([&] {
        for (int i = 0; i < 5000; ++i)
            dialog.Status().SetWindowText(("worker " + std::to_string(i)).c_str());
    });
    ASSERT_TRUE(gui_support::wait_until([&] { return Ready(worker) && FrameTimersStopped(label); }));
    ASSERT_FALSE(label_paints.texts.empty());
    EXPECT_EQ(label_paints.texts.back(), "worker 4999");
    EXPECT_LE(label_paints.texts.size(), static_cast<std::size_t>(frames) + 1) << "more paints than frames";
    EXPECT_EQ(dialog_paints.paints, 0) << "the dialog was painted for its status texts";
}

}  // namespace
}  // namespace afx_test
