// The view's window: the rows in a list, a heading over them, and a line under them that says
// what the view holds. It takes the journal's news at most once per display frame, and only
// when news came: an idle line costs it nothing.
#pragma once

#include <QAbstractItemDelegate>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "fixed_pitch_text.h"
#include "frame_splitter.h"
#include "line_journal.h"
#include "row_list.h"
#include "view_model.h"

class QLabel;

namespace tellvane::view {

// The desktop's fixed-width font at the size of its general font, as the dialog follows it: the
// rows' font.
QFont row_font();

// Paints a row as one line of text with its background: every row is as high as the font and as
// wide as a full row, so the list lays out nothing, and a row's text is drawn from the font's
// glyphs without being laid out.
class RowDelegate final : public QAbstractItemDelegate {
public:
    RowDelegate(const ViewRows& rows, QObject* parent) : QAbstractItemDelegate(parent), rows_(rows) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ViewRows& rows_;
    mutable FixedPitchText glyphs_;
};

class ViewWindow final : public QWidget {
public:
    // A window of its own; with a `parent`, one that the parent's modality leaves usable.
    ViewWindow(LineJournal& journal, std::optional<std::int64_t> gap_ns, QWidget* parent = nullptr);
    ~ViewWindow() override;

    // Every row as the window shows it, with the heading line first: what Ctrl+S writes.
    QString all_text() const;
    QString selected_text() const;

private:
    void news_came();
    void take_news();
    void copy_selected();
    void save_all();
    void clear_rows();
    void note_scroll();
    void say_state();

    LineJournal& journal_;
    ViewRows rows_;
    FrameSplitter splitter_;
    ViewModel model_;
    JournalBatch batch_;
    RowList* list_;
    QLabel* heading_;
    QLabel* state_;
    QTimer frame_timer_;
    QElapsedTimer since_take_;
    // The line under the rows: when it last changed, and whether rows came since.
    static constexpr qint64 kStateIntervalMs = 250;
    QElapsedTimer since_state_;
    bool state_stale_ = false;
    // The user is at the newest row; otherwise how many rows came since they left it.
    bool following_ = true;
    std::uint64_t rows_since_ = 0;
};

}  // namespace tellvane::view
