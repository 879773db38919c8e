// The view's list of rows and its scroll bar.
#pragma once

#include <QListView>
#include <QScrollBar>

#include <functional>

namespace tellvane::view {

// A scroll bar that repaints only where its slider moved or resized on screen, or an arrow's look
// changed: a list that grows by some rows every frame, followed to its end, changes the range and
// the value every frame, mostly by less than a pixel.
class QuietScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    // A new maximum and the value at it, shown as one change: a bar at its end never shows the
    // moment between, when the value is short of the new end and its arrow looks usable.
    void grow_to(int maximum);

protected:
    void sliderChange(SliderChange change) override;

private:
    void show_change();

    bool holding_ = false;
    QRect shown_;
    int shown_ends_ = -1;
};

// The list of rows, with the view's own keys: Ctrl+C copies the rows selected, Ctrl+S saves
// them all, Ctrl+L clears the view.
// Every row is as high as the next, so where a row is follows from its number: rows that come lay
// nothing out, and a frame that follows the end moves the pixels already shown (on X11 the server
// moves them) and paints only the rows it exposes. Qt's list would lay every row out again and
// repaint its whole viewport for each row added. It stays a list for the accessibility layer,
// which reads it row by row through the item view's own calls, all answered here.
class RowList final : public QListView {
public:
    explicit RowList(QWidget* parent);
    std::function<void()> on_copy, on_save, on_clear;

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    // While the oldest rows go and the rows shown keep their place on screen.
    bool shifting() const { return shifting_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    // Past Qt's list, which would lay every row out again: a row changes only its own place.
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;
    // Qt's list works these out from its layout of every row; here they follow from the row's number.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    // Nothing to fetch, and no hover to track: spares a round trip to the display server for the
    // pointer's place on each frame that scrolls.
    void verticalScrollbarValueChanged(int value) override;

private:
    void rows_removed(int start, int end);
    QSize row_size() const;
    int rows() const;
    int rows_on_screen() const;

    QuietScrollBar* down_;
    mutable QFont sized_for_;
    mutable const QAbstractItemDelegate* sized_by_ = nullptr;
    mutable QSize row_size_;
    bool shifting_ = false;
    bool scrolls_to_current_ = true;
};

}  // namespace tellvane::view
