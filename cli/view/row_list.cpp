#include "row_list.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace tellvane::view {

void QuietScrollBar::sliderChange(SliderChange change)
{
    if (holding_)
        return;
    if (change == SliderOrientationChange || shown_ends_ < 0)
        QScrollBar::sliderChange(change);
    show_change();
}

void QuietScrollBar::show_change()
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const auto part = [&](QStyle::SubControl control) {
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
    };
    const QRect slider = part(QStyle::SC_ScrollBarSlider);
    const int ends = (value() <= minimum() ? 1 : 0) | (value() >= maximum() ? 2 : 0);  // the arrows' look
    // Only what changed: a whole bar's gradients are painted by a pool of threads.
    if (shown_ends_ >= 0) {
        if (slider != shown_)
            update(slider.united(shown_));
        if (ends != shown_ends_) {
            update(part(QStyle::SC_ScrollBarSubLine));
            update(part(QStyle::SC_ScrollBarAddLine));
        }
    }
    shown_ = slider;
    shown_ends_ = ends;
}

void QuietScrollBar::grow_to(int maximum)
{
    holding_ = true;
    setRange(minimum(), maximum);
    setValue(maximum);
    holding_ = false;
    show_change();
}

RowList::RowList(QWidget* parent) : QListView(parent), down_(new QuietScrollBar(Qt::Vertical, this))
{
    setVerticalScrollBar(down_);
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void RowList::setModel(QAbstractItemModel* model)
{
    if (this->model())
        disconnect(this->model(), &QAbstractItemModel::rowsRemoved, this, nullptr);
    QListView::setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int start, int end) {
            if (!parent.isValid())
                rows_removed(start, end);
        });
}

QSize RowList::row_size() const
{
    if (row_size_.isEmpty() || sized_for_ != font() || sized_by_ != itemDelegate()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        row_size_ = itemDelegate()->sizeHint(option, QModelIndex()).expandedTo(QSize(1, 1));
        sized_for_ = font();
        sized_by_ = itemDelegate();
    }
    return row_size_;
}

int RowList::rows() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int RowList::rows_on_screen() const
{
    return std::max(1, viewport()->height() / row_size().height());
}

QRect RowList::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.parent() != rootIndex() || index.column() != 0)
        return {};
    const QSize size = row_size();
    const int x = -horizontalOffset();
    return {x, (index.row() - verticalScrollBar()->value()) * size.height(),
            std::max(size.width(), viewport()->width() - x), size.height()};
}

QModelIndex RowList::indexAt(const QPoint& point) const
{
    if (point.y() < 0 || !model())
        return {};
    const int row = verticalScrollBar()->value() + point.y() / row_size().height();
    return row < rows() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

void RowList::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int row = index.row();
    const int shown = rows_on_screen();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(row);
        break;
    case PositionAtBottom:
        bar->setValue(row - shown + 1);
        break;
    case PositionAtCenter:
        bar->setValue(row - shown / 2);
        break;
    case EnsureVisible:
        if (row < bar->value())
            bar->setValue(row);
        else if (row >= bar->value() + shown)
            bar->setValue(row - shown + 1);
        break;
    }
}

void RowList::doItemsLayout()
{
    // Nothing to lay out: where rows are follows from the scroll bar.
    updateGeometries();
    viewport()->update();
}

void RowList::updateGeometries()
{
    const QSize size = row_size();
    const int shown = rows_on_screen();
    down_->setSingleStep(1);
    down_->setPageStep(shown);
    const int maximum = std::max(0, rows() - shown);
    if (!shifting_ && down_->value() >= down_->maximum() && maximum > down_->maximum())
        down_->grow_to(maximum);  // a list followed to its end stays there
    else
        down_->setRange(0, maximum);
    QScrollBar* across = horizontalScrollBar();
    across->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    across->setPageStep(viewport()->width());
    across->setRange(0, std::max(0, size.width() - viewport()->width()));
}

void RowList::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    viewport()->update();
}

void RowList::scrollContentsBy(int dx, int dy)
{
    if (shifting_)
        return;  // the rows gone were above the ones shown: nothing moves on screen
    // Not the item view's own, which repaints the whole viewport.
    viewport()->scroll(dx, dy * row_size().height());
}

int RowList::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int RowList::verticalOffset() const
{
    return verticalScrollBar()->value() * row_size().height();
}

bool RowList::isIndexHidden(const QModelIndex&) const
{
    return false;
}

QModelIndex RowList::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int count = rows();
    if (!count)
        return {};
    const QModelIndex current = currentIndex();
    const int at = current.isValid() ? current.row() : -1;
    int row = at;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        row = at < 0 ? 0 : at - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = at + 1;
        break;
    case MovePageUp:
        row = at - rows_on_screen();
        break;
    case MovePageDown:
        row = at + rows_on_screen();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        return current;
    }
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

void RowList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const int count = rows();
    const int height = row_size().height();
    const QRect shown = rect.normalized();
    const int first = std::max(0, verticalScrollBar()->value() + std::max(0, shown.top()) / height);
    const int last = std::min(count - 1, verticalScrollBar()->value() + std::max(0, shown.bottom()) / height);
    QItemSelection chosen;
    if (first <= last && shown.bottom() >= 0)
        chosen.select(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex()));
    selectionModel()->select(chosen, command);
}

QRegion RowList::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect screen = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex())
            continue;
        const QRect top = visualRect(model()->index(range.top(), 0, rootIndex()));
        const QRect bottom = visualRect(model()->index(range.bottom(), 0, rootIndex()));
        region += top.united(bottom).intersected(screen);
    }
    return region;
}

void RowList::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int height = row_size().height();
    const int top = verticalScrollBar()->value();
    const int count = rows();
    const int first = top + std::max(0, area.top()) / height;
    const int last = std::min(count - 1, top + area.bottom() / height);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State base = option.state;
    const bool focused = hasFocus() || viewport()->hasFocus();
    const QModelIndex current = currentIndex();
    QItemSelectionModel* selection = selectionModel();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = visualRect(index);
        option.state = base;
        if (selection && selection->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (focused && index == current)
            option.state |= QStyle::State_HasFocus;
        itemDelegate()->paint(&painter, option, index);
    }
    const int below = (count - top) * height;
    if (below < viewport()->height())
        painter.fillRect(QRect(0, std::max(0, below), viewport()->width(), viewport()->height() - std::max(0, below)),
                         palette().brush(QPalette::Base));
}

void RowList::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    // The new rows' range may make the window follow them, which moves what is shown.
    updateGeometries();
    const QRect added = visualRect(model()->index(start, 0, rootIndex()))
                            .united(visualRect(model()->index(end, 0, rootIndex())))
                            .intersected(viewport()->rect());
    if (!added.isEmpty())
        viewport()->update(added);
}

void RowList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The current row may go with them, and the item view would scroll to the one after it: to
    // the oldest row, away from the end the user follows or the rows they look at.
    scrolls_to_current_ = hasAutoScroll();
    setAutoScroll(false);
}

void RowList::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles)
{
    QAbstractItemView::dataChanged(top_left, bottom_right, roles);
}

void RowList::rows_removed(int start, int end)
{
    setAutoScroll(scrolls_to_current_);
    QScrollBar* bar = verticalScrollBar();
    const int top = bar->value();
    const int gone = end - start + 1;
    if (end < top) {
        // The rows shown stay where they are: only their numbers change.
        shifting_ = true;
        updateGeometries();
        bar->setValue(top - gone);
        shifting_ = false;
    } else {
        updateGeometries();
        viewport()->update();
    }
}

void RowList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
    QAbstractItemView::currentChanged(current, previous);
}

void RowList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (QAccessible::isActive()) {
        const auto tell = [this](const QItemSelection& rows, QAccessible::Event type) {
            if (rows.isEmpty())
                return;
            QAccessibleEvent event(this, type);
            event.setChild(rows.first().top());
            QAccessible::updateAccessibility(&event);
        };
        tell(selected, QAccessible::SelectionAdd);
        tell(deselected, QAccessible::SelectionRemove);
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

void RowList::verticalScrollbarValueChanged(int)
{}

void RowList::keyPressEvent(QKeyEvent* event)
{
    const auto act = [event](const std::function<void()>& action) {
        if (action)
            action();
        event->accept();
    };
    if (event->matches(QKeySequence::Copy))
        return act(on_copy);
    if (event->matches(QKeySequence::Save))
        return act(on_save);
    if (event->key() == Qt::Key_L && event->modifiers() == Qt::ControlModifier)
        return act(on_clear);
    QListView::keyPressEvent(event);
}

}  // namespace tellvane::view
