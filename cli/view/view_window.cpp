#include "view_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "afx/frame_rate.h"
#include "afx/title_bar.h"
#include "row_text.h"

namespace tellvane::view {

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    // The whole width of the list: nothing right of the text is left unpainted.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    QRect band = option.rect;
    if (view)
        band.setRight(std::max(band.right(), view->viewport()->width() - 1));
    painter->fillRect(band, option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < rows_.size()) {
        const ViewRow& row = rows_.at(static_cast<std::size_t>(index.row()));
        const std::string text = row_text(row, rows_.reception(row.reception));
        const QFontMetricsF metrics(option.font);
        const QPointF top_left(option.rect.left() + 2,
                               option.rect.top() + (option.rect.height() - metrics.height()) / 2);
        painter->setFont(option.font);
        if (!glyphs_.draw(*painter, option.font, top_left, text))
            painter->drawText(top_left + QPointF(0, metrics.ascent()), QString::fromStdString(text));
    }
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
    }
}

namespace {

// The text of a row of a full 16 bytes, the widest a row of bytes gets.
int full_row_width(const QFontMetrics& metrics)
{
    ViewRow widest;
    widest.length = kBytesPerRow;
    return metrics.horizontalAdvance(QString::fromStdString(row_text(widest, nullptr)));
}

QString number(std::uint64_t value)
{
    return QLocale::system().toString(static_cast<qulonglong>(value));
}

}  // namespace

QFont row_font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF());
    return font;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QFontMetrics metrics(option.font);
    return {full_row_width(metrics) + 4, metrics.height() + 2};
}

ViewWindow::ViewWindow(LineJournal& journal, std::optional<std::int64_t> gap_ns, QWidget* parent)
    : QWidget(parent, Qt::Window),
      journal_(journal),
      splitter_(gap_ns),
      model_(rows_),
      list_(new RowList(this)),
      heading_(new QLabel(this)),
      state_(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Tellvane line view"));
    setAccessibleName(windowTitle());
    const QFont font = row_font();
    heading_->setFont(font);
    heading_->setText(QString::fromStdString(row_heading()));
    heading_->setTextInteractionFlags(Qt::NoTextInteraction);
    list_->setFont(font);
    list_->setItemDelegate(new RowDelegate(rows_, list_));
    list_->setModel(&model_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAccessibleName(QStringLiteral("Rows received"));
    list_->setAccessibleDescription(QStringLiteral(
        "One row per frame: time since Start, offset, hex, text. Ctrl+C copies, Ctrl+S saves, Ctrl+L clears."));
    list_->on_copy = [this] { copy_selected(); };
    list_->on_save = [this] { save_all(); };
    list_->on_clear = [this] { clear_rows(); };
    // The keys go to the rows whenever the window has the keyboard.
    setFocusProxy(list_);
    list_->setFocus();
    state_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QVBoxLayout(this);
    // Where the platform's title bar would offer more than this window has (Wayland), the one
    // the dialog carries.
    if (afx::draws_own_title_bar()) {
        QMargins margins = layout->contentsMargins();
        margins.setTop(margins.top() + afx::add_title_bar(*this));
        layout->setContentsMargins(margins);
    }
    layout->addWidget(heading_);
    layout->addWidget(list_, 1);
    layout->addWidget(state_);
    // As wide as a full row, and some 24 rows high.
    const QFontMetrics metrics(font);
    const int width =
        full_row_width(metrics) + list_->verticalScrollBar()->sizeHint().width() + 4 * metrics.averageCharWidth();
    resize(width + layout->contentsMargins().left() + layout->contentsMargins().right(), metrics.height() * 28);

    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { note_scroll(); });
    frame_timer_.setSingleShot(true);
    frame_timer_.setTimerType(Qt::PreciseTimer);
    connect(&frame_timer_, &QTimer::timeout, this, [this] { take_news(); });
    since_take_.start();
    since_state_.start();
    say_state();
    // Told on a reader's thread, and only after a frame that found nothing: a post, which wakes
    // this thread when news comes to an idle view.
    journal_.set_wake([this] {
        QMetaObject::invokeMethod(
            this, [this] { news_came(); }, Qt::QueuedConnection);
    });
}

ViewWindow::~ViewWindow()
{
    journal_.set_wake(nullptr);
}

void ViewWindow::news_came()
{
    if (frame_timer_.isActive())
        return;
    const qint64 frame = afx::frame_interval_ms(screen());
    const qint64 since = since_take_.elapsed();
    if (since >= frame)
        take_news();
    else
        frame_timer_.start(static_cast<int>(frame - since));
}

void ViewWindow::take_news()
{
    since_take_.restart();
    if (!journal_.take(batch_)) {
        // A frame without news: the next news wakes this window. What the last frames held
        // shows now.
        if (state_stale_)
            say_state();
        return;
    }
    // More may come while this frame is shown: the next frame takes it, unwoken.
    frame_timer_.start(afx::frame_interval_ms(screen()));
    const SplitResult result = splitter_.add(batch_, rows_);
    model_.rows_added(result.back_changed);
    model_.trim();
    // The rows the user looks at stay in place while older ones go: the list keeps them there.
    if (!following_)
        rows_since_ += result.rows_added;
    // A line that keeps coming changes the counts every frame, faster than anyone reads them, and
    // a new text lays the window out again: the counts follow a few times a second, and exactly
    // once the line pauses.
    if (since_state_.elapsed() >= kStateIntervalMs)
        say_state();
    else
        state_stale_ = true;
}

void ViewWindow::note_scroll()
{
    if (list_->shifting())
        return;
    const QScrollBar* bar = list_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    if (at_end != following_) {
        following_ = at_end;
        rows_since_ = 0;
        say_state();
    }
}

void ViewWindow::say_state()
{
    since_state_.restart();
    state_stale_ = false;
    QString text =
        number(rows_.bytes_held()) + QStringLiteral(" bytes in ") + number(rows_.size()) + QStringLiteral(" rows");
    if (rows_.bytes_gone())
        text += QStringLiteral("; ") + number(rows_.bytes_gone()) +
                QStringLiteral(" older bytes no longer held (--capture=FILE keeps every byte)");
    if (!following_)
        text += QStringLiteral(". ") + number(rows_since_) +
                (rows_since_ == 1 ? QStringLiteral(" row came since") : QStringLiteral(" rows came since")) +
                QStringLiteral("; End shows the newest");
    state_->setText(text + QStringLiteral("."));
}

QString ViewWindow::all_text() const
{
    QString text = QString::fromStdString(row_heading()) + '\n';
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ViewRow& row = rows_.at(i);
        text += QString::fromStdString(row_text(row, rows_.reception(row.reception))) + '\n';
    }
    return text;
}

QString ViewWindow::selected_text() const
{
    QModelIndexList chosen = list_->selectionModel()->selectedRows();
    std::sort(chosen.begin(), chosen.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& index : chosen)
        text += index.data(Qt::DisplayRole).toString() + '\n';
    return text;
}

void ViewWindow::copy_selected()
{
    const QString text = selected_text();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void ViewWindow::save_all()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save the line view"), QStringLiteral("tellvane-view.txt"),
                                     QString(), nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray text = all_text().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Could not save the view to %1: %2.").arg(path, file.errorString()));
}

void ViewWindow::clear_rows()
{
    model_.clear();
    splitter_.forget_rows();
    following_ = true;
    rows_since_ = 0;
    say_state();
}

}  // namespace tellvane::view
