// GUI test support on Qt's offscreen platform.
#include "gui_support/gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

#include "afx/testing.h"
#include "afx/wnd.h"

namespace gui_support {

QApplication& ensure_application()
{
    // The static initializer runs once, so later calls return the same object. The platform
    // variable must be set before QApplication is constructed, as Qt picks its platform plugin
    // there.
    static QApplication* application = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // must be static too.
        static int argc = 1;
        static char name[] = "tellvane-gui-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives to the end of the process
    }();
    return *application;
}

// Runs a nested event loop that a 2 ms tick ends when the condition holds and a single-shot timer
// ends at the time-out. The condition is called repeatedly, so it should be cheap and repeatable.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer tick;
    QTimer deadline;
    bool met = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(2);
    deadline.setSingleShot(true);
    deadline.start(timeout);
    loop.exec();
    // The last check catches a condition that came true between the final tick and the deadline.
    return met || condition();
}

bool show_and_activate(QWidget* window, std::chrono::milliseconds timeout)
{
    if (!window)
        return false;
    window->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window->raise();
    window->activateWindow();
    // activeWindow returns a top-level window, so the comparison uses the one that holds the given
    // widget.
    return wait_until([window] { return QApplication::activeWindow() == window->window(); }, timeout);
}

namespace {

QWidget* key_target(CWnd& dialog)
{
    QWidget* window = afx::testing::widget_of(dialog);
    if (!window)
        return nullptr;
    // The application's focus may lie in another window, so it counts only when it belongs to this
    // dialog; otherwise the focus widget the window remembers is used.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == window->window())
        return focus;
    if (QWidget* own = window->window()->focusWidget())
        return own;
    return window->window();
}

}  // namespace

void press_key(CWnd& dialog, int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = key_target(dialog);
    // A fatal assertion returns from this helper only; the calling test carries on, marked as
    // failed.
    ASSERT_NE(target, nullptr) << "the dialog has no window to press keys in";
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

void type_text(CWnd& dialog, const QString& text)
{
    QWidget* target = key_target(dialog);
    ASSERT_NE(target, nullptr) << "the dialog has no window to type in";
    QTest::keyClicks(target, text);
}

MessageBoxCatcher::MessageBoxCatcher(std::function<void()> while_open)
    : timer_(std::make_unique<QTimer>()), while_open_(std::move(while_open))
{
    ensure_application();
    // The catcher owns the timer, so the connection ends with it and the captured this cannot
    // outlive the object. Ticks also arrive inside a message box's own event loop, which is how
    // poll runs while the opening action is still blocked.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { poll(); });
    timer_->start(5);
}

MessageBoxCatcher::~MessageBoxCatcher() = default;

const MessageBoxInfo& MessageBoxCatcher::info() const
{
    // Static, so the returned reference stays valid when no box was caught.
    static const MessageBoxInfo kNone;
    return info_ ? *info_ : kNone;
}

bool MessageBoxCatcher::wait(std::chrono::milliseconds timeout)
{
    // Waits for closed_ rather than info_, which is already set while the box is still open.
    return wait_until([this] { return closed_; }, timeout);
}

void MessageBoxCatcher::poll()
{
    if (info_)
        return;
    QMessageBox* box = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(top); candidate && candidate->isVisible())
            box = candidate;
    }
    if (!box)
        return;
    // Stopped before the callback and key press, since either may process events and let poll run
    // again.
    timer_->stop();
    MessageBoxInfo info;
    info.title = box->windowTitle();
    info.text = box->text();
    info.informative_text = box->informativeText();
    for (QLabel* label : box->findChildren<QLabel*>())
        if (!info.informative_text.isEmpty() && label->text() == info.informative_text)
            info.informative_format = label->textFormat();
    for (QAbstractButton* button : box->buttons())
        info.buttons << button->text();
    info.icon = box->icon();
    info.owner = box->parentWidget();
    info.modal = box->isModal();
    // Stored before while_open_ runs, so the callback can already read info().
    info_ = info;
    if (while_open_)
        while_open_();
    // Enter on the box's default button, as a person would close it.
    QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(focus, Qt::Key_Return);
    if (box->isVisible() && box->defaultButton())
        box->defaultButton()->click();
    closed_ = true;
}

void GuiTest::TearDown()
{
    // Windows a failed test left open must not catch the keys of the next one.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && qobject_cast<QMessageBox*>(top))
            top->close();
}

}  // namespace gui_support
