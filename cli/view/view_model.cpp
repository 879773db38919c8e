#include "view_model.h"

#include "row_text.h"

namespace tellvane::view {

int ViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown_;
}

QVariant ViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown_ || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    const ViewRow& row = rows_.at(static_cast<std::size_t>(index.row()));
    const Reception* reception = rows_.reception(row.reception);
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(row_text(row, reception));
    case Qt::ToolTipRole:
        return QString::fromStdString(row_wall_clock(row, reception) + " (wall clock)");
    case Qt::AccessibleTextRole:
        return QString::fromStdString(row_spoken(row, reception));
    case Qt::AccessibleDescriptionRole:
        return QString::fromStdString("at " + row_wall_clock(row, reception));
    default:
        return {};
    }
}

void ViewModel::rows_added(bool back_changed)
{
    if (back_changed && shown_ > 0)
        emit dataChanged(index(shown_ - 1), index(shown_ - 1));
    const int now = static_cast<int>(rows_.size());
    if (now > shown_) {
        beginInsertRows({}, shown_, now - 1);
        shown_ = now;
        endInsertRows();
    }
}

std::size_t ViewModel::trim()
{
    const std::size_t count = rows_.rows_beyond_bounds();
    if (count) {
        beginRemoveRows({}, 0, static_cast<int>(count) - 1);
        rows_.drop_front(count);
        shown_ = static_cast<int>(rows_.size());
        endRemoveRows();
    }
    return count;
}

void ViewModel::clear()
{
    beginResetModel();
    rows_.clear();
    shown_ = 0;
    endResetModel();
}

}  // namespace tellvane::view
