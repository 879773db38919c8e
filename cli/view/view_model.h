// The view's rows as Qt's item model: one item per row, its text in the view's one layout, the
// wall-clock time as its tooltip, and each part named for a screen reader.
#pragma once

#include <QAbstractListModel>

#include "view_rows.h"

namespace tellvane::view {

class ViewModel final : public QAbstractListModel {
public:
    explicit ViewModel(ViewRows& rows, QObject* parent = nullptr) : QAbstractListModel(parent), rows_(rows) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The store gained rows at its end (and its last row held may have grown): the views are told.
    void rows_added(bool back_changed);
    // Drops the oldest rows beyond the store's bounds, telling the views first; returns how many.
    std::size_t trim();
    void clear();

    ViewRows& rows() { return rows_; }

private:
    ViewRows& rows_;
    int shown_ = 0;  // the row count the views were last told
};

}  // namespace tellvane::view
