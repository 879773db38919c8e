// Buttons, statics and combo boxes: their notifications and the CComboBox operations.
#include <QBackingStore>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QStaticText>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "control_behaviour.h"
#include "dialog_keyboard.h"
#include "dispatch.h"
#include "afx/frame_rate.h"
#include "hooks.h"
#include "message_queue.h"
#include "window_registry.h"

namespace afx::detail {
namespace {

// Whether `object` is a widget drawn on its parent's surface over `rect`, in the parent's terms.
bool drawn_over(const QObject* object, const QRect& rect)
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && !widget->isWindow() && widget->isVisible() && widget->geometry().intersects(rect);
}

// Whether `area` of the widget is all on its window's surface: inside every ancestor, under no
// widget stacked above it or any of its ancestors, and with no child of its own there.
bool in_plain_view(const QWidget& widget, const QRect& area)
{
    const QObjectList& children = widget.children();
    if (std::any_of(children.begin(), children.end(), [&](const QObject* child) { return drawn_over(child, area); }))
        return false;
    QRect rect = area;
    for (const QWidget* w = &widget; !w->isWindow(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (!parent)
            return false;
        rect.translate(w->pos());
        if (!parent->rect().contains(rect) || w->graphicsEffect())
            return false;
        const QObjectList& siblings = parent->children();  // from the bottom of the stack up
        auto above = std::find(siblings.begin(), siblings.end(), w);
        if (above == siblings.end() ||
            std::any_of(above + 1, siblings.end(), [&](const QObject* sibling) { return drawn_over(sibling, rect); }))
            return false;
    }
    return true;
}

// Paints a plain-text label as QLabel does (frame, margin, the indent a framed label takes, the
// style's text colour), but from a QStaticText laid out once per text and width: QLabel lays the
// text out and shapes it again on every paint, which for a status line repainted once a frame
// was most of the cost of showing it.
class StaticTextPainter final : public QObject {
public:
    explicit StaticTextPainter(QLabel& label) : QObject(&label)
    {
        label.installEventFilter(this);
        // Opaque: a new text paints the label alone, not the dialog behind it (whose paint is the
        // program's WM_PAINT), in the same colour the dialog would have painted there.
        label.setAutoFillBackground(true);
    }

    // The rectangle that a change of the label's text to `next` paints anew: where the old and
    // the new text reach. Empty when the whole label must be painted.
    QRect changed_area(const QLabel& label, const QString& next)
    {
        if (!painted_here(label))
            return {};
        const QRect area = text_area(label);
        return text_rect(label, area, label.text()).united(text_rect(label, area, next));
    }

    // Puts `area`, inside the label's frame, straight into its window's backing store and on the
    // display. Qt's repaint manager would do the same with bookkeeping for the whole window that
    // cost about twice the paint itself, each display frame; this is only for a label nothing
    // covers or clips, opaque in one colour, in a window on screen that nobody paints just now.
    // False when it is not such a label: it must then be repainted as usual.
    bool show_on_display(QLabel& label, const QRect& area)
    {
        QWidget* window = label.window();
        QWindow* handle = window->windowHandle();
        QBackingStore* store = window->backingStore();
        const QBrush background = label.palette().brush(label.backgroundRole());
        if (!handle || !handle->isExposed() || !store || !store->paintDevice() ||
            store->paintDevice()->paintingActive() || !label.isVisible() || !label.updatesEnabled() ||
            label.nativeParentWidget() != window || !label.autoFillBackground() ||
            background.style() != Qt::SolidPattern || !background.isOpaque() ||
            window->testAttribute(Qt::WA_TranslucentBackground) || !label.contentsRect().contains(area) ||
            !in_plain_view(label, area))
            return false;
        const QPoint origin = label.mapTo(window, QPoint(0, 0));
        const QRegion region(area.translated(origin));
        store->beginPaint(region);
        {
            QPainter painter(store->paintDevice());
            painter.translate(origin);
            painter.fillRect(area, background);
            draw(label, painter, area);
        }
        store->endPaint();
        store->flush(region, handle);
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* label = qobject_cast<QLabel*>(watched);
        if (event->type() != QEvent::Paint || !label || !painted_here(*label))
            return false;
        paint(*label, static_cast<QPaintEvent*>(event)->rect());
        return true;
    }

private:
    struct Layout {
        QStaticText text;
        QRect reach;  // where its glyphs may reach, from the text area's top-left
    };

    // A label holds a text or a picture, never both; asked for its picture it copies it, so the
    // picture is looked at only when there is no text.
    static bool painted_here(const QLabel& label)
    {
        return label.textFormat() == Qt::PlainText && !label.hasSelectedText() &&
               (!label.text().isEmpty() || label.pixmap().isNull());
    }

    void paint(QLabel& label, const QRect& dirty)
    {
        QPainter painter(&label);
        draw(label, painter, dirty);
    }

    // What QLabel paints of itself in `dirty`, its background aside.
    void draw(QLabel& label, QPainter& painter, const QRect& dirty)
    {
        QStyleOptionFrame frame;
        frame.initFrom(&label);
        // A new text paints inside the frame only.
        if (label.frameShape() != QFrame::NoFrame && !label.contentsRect().contains(dirty)) {
            frame.frameShape = label.frameShape();
            frame.rect = label.frameRect();
            frame.lineWidth = label.lineWidth();
            frame.midLineWidth = label.midLineWidth();
            if (label.frameShadow() == QFrame::Sunken)
                frame.state |= QStyle::State_Sunken;
            else if (label.frameShadow() == QFrame::Raised)
                frame.state |= QStyle::State_Raised;
            label.style()->drawControl(QStyle::CE_ShapedFrame, &frame, &painter, &label);
        }
        if (const FrameworkHooks* hooks = installed_hooks(); hooks && hooks->drawing_text) [[unlikely]]
            hooks->drawing_text(label);
        const QString text = label.text();
        if (text.isEmpty())
            return;
        const QRect area = text_area(label);
        painter.setFont(label.font());
        painter.setPen(QPen(frame.palette.brush(label.foregroundRole()), painter.pen().widthF()));
        painter.setClipRect(area.intersected(dirty));
        painter.drawStaticText(area.topLeft(), layout_of(label, area, text).text);
    }

    QRect text_rect(const QLabel& label, const QRect& area, const QString& text)
    {
        if (text.isEmpty())
            return {};
        return layout_of(label, area, text).reach.translated(area.topLeft()).intersected(label.contentsRect());
    }

    // A status line cycles through a few hundred texts ("InChar = 0" to "InChar = ff"): each is
    // laid out once and kept, until the font or the width changes or the keep is full.
    const Layout& layout_of(const QLabel& label, const QRect& area, const QString& text)
    {
        const int width = label.wordWrap() ? area.width() : -1;
        if (width != width_ || layouts_.size() >= kKeptLayouts) {
            layouts_.clear();
            width_ = width;
        }
        auto [where, made] = layouts_.try_emplace(text);
        if (made) {
            // Laid out unwrapped first: a text no wider than the label breaks nowhere else, and
            // its layout is then only as wide as its glyphs, where a wrapped one spans the width.
            Layout& layout = where->second;
            layout.text.setText(text);
            layout.text.setTextFormat(Qt::PlainText);
            layout.text.prepare(QTransform(), font_);
            if (width >= 0 && layout.text.size().width() > width) {
                layout.text.setTextWidth(width);
                layout.text.prepare(QTransform(), font_);
            }
            const QSizeF size = layout.text.size();
            const int overhang = QFontMetrics(font_).height() / 4 + 1;  // antialiased glyphs reach past their advances
            layout.reach =
                QRect(0, 0, static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())))
                    .adjusted(-overhang, -overhang, overhang, overhang);
        }
        return where->second;
    }

    // QLabel's rectangle for its text: the contents less the margin, and a framed label without an
    // indent of its own keeps half an x from the frame.
    QRect text_area(const QLabel& label)
    {
        if (label.font() != font_) {
            font_ = label.font();
            half_x_ = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
            layouts_.clear();
        }
        const int margin = label.margin();
        QRect area = label.contentsRect().adjusted(margin, margin, -margin, -margin);
        int indent = label.indent();
        if (indent < 0 && label.frameWidth())
            indent = half_x_ - margin;
        if (indent > 0) {
            const Qt::Alignment align = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
            if (align & Qt::AlignLeft)
                area.setLeft(area.left() + indent);
            if (align & Qt::AlignRight)
                area.setRight(area.right() - indent);
            if (align & Qt::AlignTop)
                area.setTop(area.top() + indent);
            if (align & Qt::AlignBottom)
                area.setBottom(area.bottom() - indent);
        }
        return area;
    }

    static constexpr std::size_t kKeptLayouts = 512;
    std::unordered_map<QString, Layout> layouts_;
    int width_ = -1;
    QFont font_;
    int half_x_ = 0;
};

enum class Paint { Later, Now };

// The static's one repaint: puts the record's latest text on the label. Now paints and flushes
// the label's own rectangle before it returns (on a real X server that waits for the server to
// have taken the frame before); Later leaves it to the next update of the window.
void show_static_text(WindowRecord& record, Paint when)
{
    std::string text;
    {
        std::lock_guard lock(record.text_mutex);
        text = record.text;
        record.text_unshown = false;
    }
    auto* label = qobject_cast<QLabel*>(record.widget.data());
    if (!label)
        return;
    // Only a top-left plain-text label is painted from the static layout; others as QLabel does.
    if (!record.label.text_painter && label->textFormat() == Qt::PlainText &&
        (label->alignment() & (Qt::AlignLeft | Qt::AlignTop)) == (Qt::AlignLeft | Qt::AlignTop))
        record.label.text_painter = new StaticTextPainter(*label);
    auto* painter = static_cast<StaticTextPainter*>(record.label.text_painter);
    const QString next = QString::fromUtf8(text);
    QRect changed;  // empty: the whole label
    if (next != label->text()) {
        if (painter && label->updatesEnabled())
            changed = painter->changed_area(*label, next);
        if (changed.isEmpty()) {
            label->setText(next);
        } else {
            // QLabel would mark all of its contents for painting, where only its text changes:
            // a status line's text is a small part of it, and the rest need not be painted and
            // sent to the display again. Qt keeps the flag for itself; it is held only across
            // this call, on a label whose updates are on, so nothing else ever sees it.
            label->setAttribute(Qt::WA_UpdatesDisabled);
            label->setText(next);
            label->setAttribute(Qt::WA_UpdatesDisabled, false);
        }
    }
    if (when == Paint::Later) {
        if (!changed.isEmpty())
            label->update(changed);
    } else if (changed.isEmpty() || !painter->show_on_display(*label, changed)) {
        label->repaint(changed.isEmpty() ? label->contentsRect() : changed);
    }
}

// Ticks once per frame while texts keep arriving and stops after the first frame without one,
// so a quiet line costs no wake-ups. The timer repeats rather than being armed anew each frame.
void on_frame(WindowRecord& record)
{
    QTimer& timer = *record.label.frame_timer;
    {
        std::lock_guard lock(record.text_mutex);
        if (!record.text_unshown) {
            record.repaint_scheduled = false;
            timer.stop();
            return;
        }
    }
    {
        OwnerInFrameworkCode painting;  // senders need not wait for this frame to reach the display
        show_static_text(record, Paint::Now);
    }
    if (const int interval = frame_interval_ms(record.widget->screen()); interval != timer.interval())
        timer.start(interval);  // the window moved to a screen of another rate
}

QTimer& frame_timer(WindowRecord& record, QWidget& label)
{
    if (!record.label.frame_timer) {
        auto* timer = new QTimer(&label);
        timer->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire late by 5%: past the frame
        std::weak_ptr<WindowRecord> weak = lookup(&record);
        QObject::connect(timer, &QTimer::timeout, timer, [weak] {
            std::shared_ptr<WindowRecord> self = weak.lock();
            if (self && self->alive && self->widget)
                on_frame(*self);
        });
        record.label.frame_timer = timer;
    }
    return *record.label.frame_timer;
}

// Shows the record's text and ticks the frames that follow; a label already gone has nothing to
// show, and the next text schedules anew.
void show_and_tick(WindowRecord& record, Paint when)
{
    QWidget* label = record.widget.data();
    if (!label) {
        std::lock_guard lock(record.text_mutex);
        record.repaint_scheduled = false;
        return;
    }
    show_static_text(record, when);
    frame_timer(record, *label).start(frame_interval_ms(label->screen()));
}

}  // namespace

void repaint_static_soon(WindowRecord& record)
{
    show_and_tick(record, Paint::Now);
}

// The first text after a quiet spell shows at once, painted with the rest of the handler's
// changes; later ones wait for the next frame.
void apply_static_text(WindowRecord& record, const char* text)
{
    if (record.set_text_to_repaint(text))
        show_and_tick(record, Paint::Later);
}

void connect_button(WindowRecord& button)
{
    auto* widget = static_cast<QPushButton*>(button.widget.data());
    std::weak_ptr<WindowRecord> weak = lookup(&button);
    QObject::connect(widget, &QPushButton::clicked, widget, [weak] {
        std::shared_ptr<WindowRecord> self = weak.lock();
        if (!self || !self->alive || !self->parent)
            return;
        // A pointer click focuses the button on the way down; a press from an assistive tool
        // (QAbstractButton::animateClick) does not, and handlers that look at the focus, as
        // an OK that ends the dialog only from its own button, would take it for another key.
        if (focused_record() != self.get()) {
            focus_record(*self, Qt::MouseFocusReason);
            update_default_button_look(*self->parent);
        }
        dispatch(*self->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(self->id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(self.get()));
    });
}

void connect_combo_box(WindowRecord& combo)
{
    auto* widget = static_cast<QComboBox*>(combo.widget.data());
    std::weak_ptr<WindowRecord> weak = lookup(&combo);
    // Typing leaves the list without a selection until an entry is picked again.
    QObject::connect(widget->lineEdit(), &QLineEdit::textEdited, widget, [weak] {
        if (std::shared_ptr<WindowRecord> self = weak.lock())
            self->combo.selected = CB_ERR;
    });
    QObject::connect(widget, &QComboBox::activated, widget, [weak](int index) {
        if (std::shared_ptr<WindowRecord> self = weak.lock())
            self->combo.selected = index;
    });
    // The record follows the field so that other threads can read it without waiting.
    QObject::connect(widget->lineEdit(), &QLineEdit::textChanged, widget, [weak](const QString& text) {
        if (std::shared_ptr<WindowRecord> self = weak.lock())
            self->set_text(text.toStdString());
    });
}

}  // namespace afx::detail

using namespace afx::detail;

namespace {

struct Combo {
    std::shared_ptr<WindowRecord> record;
    QComboBox* widget = nullptr;
    explicit operator bool() const { return widget != nullptr; }
};

Combo combo_of(const CComboBox* box, const char* operation)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(box);
    if (!record)
        return {};
    require_owner_thread(*record, operation);
    auto* widget = qobject_cast<QComboBox*>(record->widget.data());
    return {record, widget};
}

// Runs `change` on the list without letting QComboBox move the selection or the field: an
// insert into an empty list would select the new entry, which a Windows list never does.
template <typename Change>
void keep_selection_and_field(Combo& combo, Change change)
{
    QString field = combo.widget->currentText();
    QSignalBlocker blocker(combo.widget);
    change();
    int selected = combo.record->combo.selected;
    if (combo.widget->currentIndex() != selected)
        combo.widget->setCurrentIndex(selected);
    if (combo.widget->lineEdit() && combo.widget->lineEdit()->text() != field)
        combo.widget->lineEdit()->setText(field);
}

}  // namespace

int CComboBox::InsertString(int index, LPCTSTR text)
{
    Combo combo = combo_of(this, "CComboBox::InsertString");
    if (!combo)
        return CB_ERR;
    int count = combo.widget->count();
    if (index < -1 || index > count)
        return CB_ERR;
    int at = index == -1 ? count : index;
    int& selected = combo.record->combo.selected;
    if (selected >= at)
        ++selected;
    keep_selection_and_field(combo, [&] { combo.widget->insertItem(at, QString::fromUtf8(text ? text : "")); });
    return at;
}

int CComboBox::AddString(LPCTSTR text)
{
    Combo combo = combo_of(this, "CComboBox::AddString");
    if (!combo)
        return CB_ERR;
    if (!combo.record->combo.sorted)
        return InsertString(-1, text);
    QString entry = QString::fromUtf8(text ? text : "");
    int at = 0;
    while (at < combo.widget->count() && QString::compare(combo.widget->itemText(at), entry, Qt::CaseInsensitive) <= 0)
        ++at;
    return InsertString(at, text);
}

int CComboBox::DeleteString(UINT index)
{
    Combo combo = combo_of(this, "CComboBox::DeleteString");
    if (!combo || static_cast<int>(index) >= combo.widget->count())
        return CB_ERR;
    int at = static_cast<int>(index);
    int& selected = combo.record->combo.selected;
    if (selected == at)
        selected = CB_ERR;
    else if (selected > at)
        --selected;
    keep_selection_and_field(combo, [&] { combo.widget->removeItem(at); });
    return combo.widget->count();
}

void CComboBox::ResetContent()
{
    Combo combo = combo_of(this, "CComboBox::ResetContent");
    if (!combo)
        return;
    combo.record->combo.selected = CB_ERR;
    QSignalBlocker blocker(combo.widget);
    combo.widget->clear();
    combo.widget->setEditText(QString());
    combo.record->set_text("");
}

int CComboBox::GetCount() const
{
    Combo combo = combo_of(this, "CComboBox::GetCount");
    return combo ? combo.widget->count() : CB_ERR;
}

int CComboBox::GetLBText(int index, std::string& text) const
{
    Combo combo = combo_of(this, "CComboBox::GetLBText");
    if (!combo || index < 0 || index >= combo.widget->count())
        return CB_ERR;
    text = combo.widget->itemText(index).toStdString();
    return static_cast<int>(text.size());
}

int CComboBox::SetItemDescription(int index, LPCTSTR text)
{
    Combo combo = combo_of(this, "CComboBox::SetItemDescription");
    if (!combo || index < 0 || index >= combo.widget->count())
        return CB_ERR;
    const QString hint = QString::fromUtf8(text ? text : "");
    const QVariant value = hint.isEmpty() ? QVariant() : QVariant(hint);
    combo.widget->setItemData(index, value, Qt::ToolTipRole);
    combo.widget->setItemData(index, value, Qt::AccessibleDescriptionRole);
    return index;
}

int CComboBox::SetCurSel(int index)
{
    Combo combo = combo_of(this, "CComboBox::SetCurSel");
    if (!combo)
        return CB_ERR;
    bool valid = index >= 0 && index < combo.widget->count();
    combo.record->combo.selected = valid ? index : CB_ERR;
    {
        QSignalBlocker blocker(combo.widget);
        combo.widget->setCurrentIndex(valid ? index : -1);
    }
    // The field shows the entry, or nothing; textChanged keeps the record's text in step.
    combo.widget->setEditText(valid ? combo.widget->itemText(index) : QString());
    return valid ? index : CB_ERR;
}

int CComboBox::GetCurSel() const
{
    Combo combo = combo_of(this, "CComboBox::GetCurSel");
    return combo ? combo.record->combo.selected : CB_ERR;
}
