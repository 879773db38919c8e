// Our own title bar on Wayland. Qt draws the title bar itself where the compositor draws none
// (weston, GNOME), and its bar offers maximize and minimize on every window: maximizing a
// fixed-size window makes the compositor end the connection (the surface cannot take the
// size), and a minimized window has no way back on a desktop without a task bar. Ours shows
// the caption and a close button, which is the window manager's close; a drag on it is the
// compositor's move; a double-click does nothing.
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "afx/title_bar.h"

namespace afx {
namespace {

class TitleBar final : public QWidget {
public:
    explicit TitleBar(QWidget& window) : QWidget(&window)
    {
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(true);
        setFont(QApplication::font());  // the desktop's, as a window manager's title would be
        const int padding = fontMetrics().height() / 3;
        resize(window.width(), fontMetrics().height() + 2 * padding);
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent()) {
            if (event->type() == QEvent::Resize)
                resize(parentWidget()->width(), height());
            else if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ActivationChange)
                update();
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPalette::ColorGroup group = window()->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        painter.fillRect(rect(), palette().color(group, QPalette::Button));
        painter.setPen(palette().color(group, QPalette::Mid));
        painter.drawLine(rect().bottomLeft(), rect().bottomRight());

        const QRect close = close_rect();
        if (hovered_ || pressed_)
            painter.fillRect(close, palette().color(group, pressed_ ? QPalette::Dark : QPalette::Midlight));
        QPen cross(palette().color(group, QPalette::ButtonText));
        cross.setWidthF(std::max(1.0, height() / 14.0));
        painter.setPen(cross);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF glyph = QRectF(close).adjusted(close.width() * 0.3, close.height() * 0.3, -close.width() * 0.3,
                                                    -close.height() * 0.3);
        painter.drawLine(glyph.topLeft(), glyph.bottomRight());
        painter.drawLine(glyph.topRight(), glyph.bottomLeft());

        const QRect caption = rect().adjusted(close.width(), 0, -close.width(), 0);
        painter.setPen(palette().color(group, QPalette::ButtonText));
        painter.drawText(caption, Qt::AlignCenter,
                         fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, caption.width()));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        if (close_rect().contains(event->position().toPoint())) {
            pressed_ = true;
            update();
        } else if (QWindow* handle = window()->windowHandle()) {
            handle->startSystemMove();
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool was_pressed = pressed_;
        pressed_ = false;
        update();
        if (was_pressed && event->button() == Qt::LeftButton && close_rect().contains(event->position().toPoint())) {
            // After this handler: the close may end the dialog and take this bar with it.
            QPointer<QWidget> target = window();
            QMetaObject::invokeMethod(
                target, [target] { target->close(); }, Qt::QueuedConnection);
        }
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        set_hovered(close_rect().contains(event->position().toPoint()));
    }

    void leaveEvent(QEvent*) override { set_hovered(false); }

private:
    QRect close_rect() const { return QRect(width() - height(), 0, height(), height() - 1); }

    void set_hovered(bool hovered)
    {
        if (hovered != hovered_) {
            hovered_ = hovered;
            update();
        }
    }

    bool hovered_ = false;
    bool pressed_ = false;
};

}  // namespace

bool draws_own_title_bar()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

int add_title_bar(QWidget& window)
{
    window.setWindowFlag(Qt::FramelessWindowHint);
    auto* bar = new TitleBar(window);
    return bar->height();
}

}  // namespace afx
