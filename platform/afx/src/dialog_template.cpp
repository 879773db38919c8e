// Dialog templates -> widgets: the template's font, dialog units -> pixels, controls in
// template order with their styles.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <cstring>

#include "control_behaviour.h"
#include "dialog_keyboard.h"
#include "dialog_template.h"
#include "dispatch.h"
#include "message_pump.h"
#include "afx/title_bar.h"
#include "window_destroy.h"
#include "window_registry.h"

namespace afx::detail {

// The top-level widget of a dialog: hands paint and close to the window procedure. A class of
// its own to the meta-object system, so that assistive tools can be told it is a dialog.
class DialogWidget final : public QWidget {
    Q_OBJECT

public:
    DialogWidget(std::weak_ptr<WindowRecord> record, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags), record_(std::move(record))
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        std::shared_ptr<WindowRecord> record = record_.lock();
        if (!record || !record->alive)
            return;
        record->in_paint_event = true;
        dispatch(*record, WM_PAINT, 0, 0);
        record->in_paint_event = false;
    }

    // The window manager's close is the cancel command, decided by the dialog.
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (std::shared_ptr<WindowRecord> record = record_.lock(); record && record->alive)
            dispatch(*record, WM_CLOSE, 0, 0);
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            update();
        QWidget::changeEvent(event);
    }

private:
    std::weak_ptr<WindowRecord> record_;
};

namespace {

// A plain widget window is a "filler" to assistive tools; ours are dialogs. Its name stays the
// window title.
QAccessibleInterface* dialog_accessible(const QString& class_name, QObject* object)
{
    if (class_name != QLatin1String(DialogWidget::staticMetaObject.className()))
        return nullptr;
    auto* widget = qobject_cast<DialogWidget*>(object);
    return widget ? new QAccessibleWidget(widget, QAccessible::Dialog) : nullptr;
}

void install_dialog_accessibility()
{
    static const bool kInstalled = [] {
        QAccessible::installFactory(&dialog_accessible);
        return true;
    }();
    (void)kInstalled;
}

// Tells the dialog (CBN_DROPDOWN) just before the list opens, whether by the arrow button, the
// keyboard or an assistive tool, so that it can bring the entries up to date.
class DropDownComboBox final : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        if (WindowRecord* record = record_of_widget(this); record && record->parent) {
            std::shared_ptr<WindowRecord> self = lookup(record);
            std::shared_ptr<WindowRecord> dialog = lookup(record->parent);
            if (!self || !dialog)
                return;
            dispatch(*dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(self->id), CBN_DROPDOWN),
                     reinterpret_cast<LPARAM>(self.get()));
            if (!self->alive || !dialog->alive || dialog->dialog.ended)
                return;  // the handler ended the dialog
        }
        QComboBox::showPopup();
    }
};

QRect to_pixels(const QRect& dialog_units, const BaseUnits& base)
{
    return QRect(mul_div(dialog_units.x(), base.x, 4), mul_div(dialog_units.y(), base.y, 8),
                 mul_div(dialog_units.width(), base.x, 4), mul_div(dialog_units.height(), base.y, 8));
}

bool class_is(const char* class_name, const char* expected)
{
    return class_name && QString::fromUtf8(class_name).compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

QWidget* create_control(const rc::DialogItem& item, WindowKind& kind, QWidget* parent)
{
    DWORD type = item.style & 0xFu;
    if (class_is(item.class_name, "BUTTON") && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)) {
        kind = WindowKind::Button;
        auto* button = new QPushButton(QString::fromUtf8(item.text ? item.text : ""), parent);
        button->setAutoDefault(false);
        return button;
    }
    if (class_is(item.class_name, "STATIC") && type == SS_LEFT) {
        kind = WindowKind::Static;
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);  // a static shows its text as it is, never as markup
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        if (item.style & WS_BORDER) {
            label->setFrameShape(QFrame::Box);
            label->setLineWidth(1);
            label->setMargin(1);
        }
        label->setText(QString::fromUtf8(item.text ? item.text : ""));
        return label;
    }
    if (class_is(item.class_name, "COMBOBOX") && (item.style & 0x3u) == CBS_DROPDOWN) {
        kind = WindowKind::ComboBox;
        auto* combo = new DropDownComboBox(parent);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);  // Enter never adds the typed text
        combo->setCompleter(nullptr);                 // no inline completion while typing
        return combo;
    }
    std::fprintf(stderr, "afx: dialog control %u: class \"%s\" with style 0x%08X is not supported\n", item.id,
                 item.class_name ? item.class_name : "", item.style);
    return nullptr;
}

void place_control(WindowRecord& record, const rc::DialogItem& item, const BaseUnits& base, int top)
{
    QRect rect = to_pixels(QRect(item.x, item.y, item.cx, item.cy), base).translated(0, top);
    QWidget* widget = record.widget.data();
    if (record.kind == WindowKind::ComboBox) {
        // The template height includes the dropped list: the field gets its natural height,
        // the list as many rows as the rest holds.
        auto* combo = static_cast<QComboBox*>(widget);
        int field_height = combo->sizeHint().height();
        int row_height = std::max(1, QFontMetrics(combo->font()).height());
        combo->setMaxVisibleItems(std::max(1, (rect.height() - field_height) / row_height));
        rect.setHeight(field_height);
    }
    // A static keeps its template size whatever its text says, so a new text of the same shape
    // is only painted again: QLabel asks its parent to lay out anew on every text unless its
    // size is fixed.
    if (record.kind == WindowKind::Static)
        widget->setFixedSize(rect.size());
    widget->setGeometry(rect);
}

Qt::WindowFlags dialog_window_flags(const rc::DialogTemplate& t, bool has_parent, bool own_title_bar)
{
    Qt::WindowFlags flags = ((t.ex_style & WS_EX_APPWINDOW) || !has_parent) ? Qt::Window : Qt::Dialog;
    if (own_title_bar) {
        flags |= Qt::FramelessWindowHint;
    } else if ((t.style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (t.style & WS_SYSMENU) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (t.style & WS_MINIMIZEBOX)
                flags |= Qt::WindowMinimizeButtonHint;
        }
    } else {
        flags |= Qt::FramelessWindowHint;
    }
    return flags;
}

}  // namespace

double desktop_font_scale()
{
    const QFont general = QApplication::font();
    double points = general.pointSizeF();
    if (points <= 0 && general.pixelSize() > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        points = general.pixelSize() * 72.0 / (screen ? screen->logicalDotsPerInchY() : 96.0);
    }
    return points > 0 ? points / kStandardDesktopPoints : 1.0;
}

QFont dialog_font(const rc::DialogTemplate& t)
{
    if (t.point_size == 0 || !t.typeface)
        return QApplication::font();
    QFont font(QString::fromUtf8(t.typeface));
    // Absent families resolve through fontconfig; ask it for the closest sans face.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(t.point_size * desktop_font_scale());
    font.setWeight(QFont::Normal);  // the template's weight is not used for dialogs
    font.setItalic(t.italic != 0);
    return font;
}

BaseUnits dialog_base_units(const QFont& font)
{
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width + 26) / 52, metrics.height()};
}

int mul_div(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    long long product = static_cast<long long>(number) * numerator;
    long long half = std::abs(static_cast<long long>(denominator)) / 2;
    bool negative = (product < 0) != (denominator < 0);
    long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::shared_ptr<WindowRecord> build_dialog(const rc::DialogTemplate& t, QWidget* parent_widget, bool modal)
{
    if (!ensure_pump())
        return nullptr;
    install_dialog_accessibility();
    QFont font = dialog_font(t);
    BaseUnits base = dialog_base_units(font);

    std::shared_ptr<WindowRecord> dialog = new_record(WindowKind::Dialog, std::make_unique<CWnd>());
    dialog->id = static_cast<int>(t.id);
    dialog->style = t.style;
    dialog->ex_style = t.ex_style;
    dialog->dialog.modal = modal;
    dialog->set_text(t.caption ? t.caption : "");

    bool own_taskbar_entry = (t.ex_style & WS_EX_APPWINDOW) != 0;
    bool own_title_bar = (t.style & WS_CAPTION) == WS_CAPTION && draws_own_title_bar();
    auto* widget = new DialogWidget(dialog, own_taskbar_entry ? nullptr : parent_widget,
                                    dialog_window_flags(t, parent_widget != nullptr, own_title_bar));
    bind_widget(*dialog, widget);
    widget->setFont(font);
    widget->setWindowTitle(QString::fromUtf8(dialog->current_text()));
    widget->setFocusPolicy(Qt::NoFocus);
    const int top = own_title_bar ? add_title_bar(*widget) : 0;

    for (std::size_t i = 0; i < t.item_count; ++i) {
        const rc::DialogItem& item = t.items[i];
        WindowKind kind = WindowKind::Static;
        QWidget* control = create_control(item, kind, widget);
        if (!control) {
            destroy_window_tree(*dialog);
            return nullptr;
        }
        std::shared_ptr<WindowRecord> record = new_record(kind, std::make_unique<CWnd>());
        record->id = static_cast<int>(item.id);
        record->style = item.style;
        record->ex_style = item.ex_style;
        record->parent = dialog.get();
        record->set_text(item.text ? item.text : "");
        bind_widget(*record, control);
        place_control(*record, item, base, top);
        control->setEnabled(!(item.style & WS_DISABLED));
        control->setVisible((item.style & WS_VISIBLE) != 0);
        if (kind == WindowKind::Button && (item.style & 0xFu) == BS_DEFPUSHBUTTON)
            dialog->dialog.default_button_id = record->id;
        if (kind == WindowKind::Button)
            connect_button(*record);
        if (kind == WindowKind::ComboBox) {
            record->combo.sorted = (item.style & CBS_SORT) != 0;
            connect_combo_box(*record);
        }
        dialog->dialog.children.push_back(record.get());
        // The registry keeps the record alive until destroy_window_tree.
    }

    QSize client = to_pixels(QRect(0, 0, t.cx, t.cy), base).size() + QSize(0, top);
    widget->setFixedSize(client);
    if (QScreen* screen = parent_widget ? parent_widget->screen() : QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        widget->move(area.center() - QPoint(client.width() / 2, client.height() / 2));
    }
    if (modal)
        widget->setWindowModality(Qt::ApplicationModal);
    install_dialog_keyboard(*dialog);
    update_default_button_look(*dialog);
    return dialog;
}

}  // namespace afx::detail

#include "dialog_template.moc"
