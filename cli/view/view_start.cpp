#include "view_start.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "afx/app.h"
#include "line_journal.h"
#include "view_window.h"

namespace tellvane::view {
namespace {

// The hand-over holds some 4 s of a line flooded at 1 MB/s, and far more news than a line at any
// rate brings between two frames.
constexpr std::size_t kJournalBytes = 4 * 1024 * 1024;
constexpr std::size_t kJournalEntries = 65536;

struct ActiveView {
    LineJournal* journal = nullptr;
    ViewOption option;
    QPointer<ViewWindow> window;
};

ActiveView& active_view()
{
    static ActiveView active;
    return active;
}

// Beside the dialog, so that neither covers the other: right or left of
// it where the screen is wide enough, else above or below it, lower if that is all the room;
// where Qt puts it when there is no room at all.
void place_beside_dialog(QWidget& window, const QWidget* dialog_window)
{
    if (!dialog_window)
        return;
    const QScreen* screen = dialog_window->screen();
    if (!screen)
        return;
    constexpr int kSpace = 12;
    const QRect room = screen->availableGeometry();
    const QRect dialog = dialog_window->frameGeometry();
    const QSize frame = window.frameGeometry().size();
    const QSize extra = frame - window.size();  // the window manager's frame, if any
    const int height = std::min(frame.height(), room.height());
    const int top = std::clamp(dialog.top(), room.top(), room.bottom() + 1 - height);
    if (room.right() - dialog.right() - kSpace >= frame.width()) {
        window.resize(window.width(), height - extra.height());
        window.move(dialog.right() + 1 + kSpace, top);
        return;
    }
    if (dialog.left() - kSpace - room.left() >= frame.width()) {
        window.resize(window.width(), height - extra.height());
        window.move(dialog.left() - kSpace - frame.width(), top);
        return;
    }
    const int below = room.bottom() - dialog.bottom() - kSpace;
    const int above = dialog.top() - kSpace - room.top();
    const int fits = std::min(frame.height(), std::max(below, above));
    if (fits < window.minimumSizeHint().height() + extra.height())
        return;
    window.resize(window.width(), fits - extra.height());
    const int left = std::clamp(dialog.left(), room.left(), std::max(room.left(), room.right() + 1 - frame.width()));
    window.move(left, below >= above ? dialog.bottom() + 1 + kSpace : dialog.top() - kSpace - fits);
}

// On Wayland the view is shown to the compositor as a window of its own, not as the dialog's child:
// weston never gives the keyboard to a window that has a child open (a click on it activates the
// child), so the dialog could not be used by its keys while the view is open. The compositor
// learns of a parent only when the window is made; Qt keeps its own link, which is what exempts
// the view from the dialog's modality, so that is given back once the window is shown.
class ShownAlone final : public QObject {
public:
    void show(QWidget& window)
    {
        window.installEventFilter(this);
        window.show();
        window.removeEventFilter(this);
        if (parent_ && window.windowHandle())
            window.windowHandle()->setTransientParent(parent_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::WinIdChange)
            return false;
        QWindow* handle = static_cast<QWidget*>(watched)->windowHandle();
        if (handle && handle->transientParent()) {
            parent_ = handle->transientParent();
            handle->setTransientParent(nullptr);
        }
        return false;
    }

private:
    QPointer<QWindow> parent_;
};

void open_window()
{
    ActiveView& active = active_view();
    if (active.window || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // A window of the dialog's own, so that the dialog's modality, which holds off every other
    // window of the program, leaves it usable; it goes when the dialog goes.
    QWidget* dialog = QApplication::activeModalWidget();
    active.window = new ViewWindow(*active.journal, active.option.gap_ns, dialog);
    place_beside_dialog(*active.window, dialog);
    if (dialog && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        ShownAlone().show(*active.window);
    else
        active.window->show();
}

void close_window()
{
    ActiveView& active = active_view();
    delete active.window;
    active.window = nullptr;
}

void on_application_made()
{
    // The application is still being made: the window opens once its loop runs, beside the dialog.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { open_window(); }, Qt::QueuedConnection);
}

}  // namespace

void start_view(const ViewOption& option)
{
    ActiveView& active = active_view();
    if (active.journal)
        return;
    active.option = option;
    afx::prefer_shared_memory_pixels();
    // Never deleted: a thread the program left running may still be telling it at exit.
    active.journal = new LineJournal(kJournalEntries, kJournalBytes);
    win32::install_line_watcher(active.journal);
    qAddPreRoutine(on_application_made);
    // Before the application's own clean-up, while the window can still be deleted.
    qAddPostRoutine(close_window);
}

}  // namespace tellvane::view
