// What one row of the line view costs to draw, part by part, into an image as the window's
// backing store is one: its text made, its band filled, its glyphs drawn from the font's glyphs
// (as the view draws them) and, for comparison, laid out as text first (as Qt draws text). At
// 11,520 B/s a steady line fills 720 rows of 16 bytes a second, so each figure also says what
// that rate of rows costs: the "core_percent_at_720_rows_s" counter, in percent of a core. Prints
// figures; never passes or fails on them. Runs on Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStaticText>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "fixed_pitch_text.h"
#include "row_text.h"
#include "view_rows.h"
#include "view_window.h"

namespace {

using namespace tellvane::view;

constexpr double kRowsPerSecond = 11520.0 / kBytesPerRow;

// A full row of bytes that change from row to row, as a flood's do.
ViewRow sample_row(std::uint64_t number)
{
    ViewRow row;
    row.kind = RowKind::Continuation;
    row.time_ns = static_cast<std::int64_t>(number) * 1'388'889;
    row.offset = number * kBytesPerRow;
    row.length = kBytesPerRow;
    for (std::size_t i = 0; i < kBytesPerRow; ++i)
        row.bytes[i] = static_cast<std::uint8_t>(number * 7 + i * 13);
    return row;
}

// Rows drawn one under the other into an image of a window's width, as many as a view shows.
struct Canvas {
    QFont font = row_font();
    QFontMetricsF metrics{font};
    int row_height = static_cast<int>(metrics.height()) + 2;
    QImage image{static_cast<int>(metrics.horizontalAdvance(QString(80, QLatin1Char('0')))) + 4, row_height * 24,
                 QImage::Format_RGB32};
    int row = 0;

    QPointF next_top_left()
    {
        row = (row + 1) % 24;
        return {2, static_cast<qreal>(row * row_height + 1)};
    }
};

// The thread's CPU time, which is what a row costs the GUI thread.
double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class RowCost {
public:
    explicit RowCost(benchmark::State& state) : state_(state), start_(thread_seconds()) {}
    ~RowCost()
    {
        const double per_row = (thread_seconds() - start_) / static_cast<double>(state_.iterations());
        state_.SetItemsProcessed(state_.iterations());
        state_.counters["core_percent_at_720_rows_s"] = per_row * kRowsPerSecond * 100;
    }

private:
    benchmark::State& state_;
    double start_;
};

void BM_RowText(benchmark::State& state)
{
    std::uint64_t number = 0;
    const RowCost cost(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(row_text(sample_row(++number), nullptr));
}
BENCHMARK(BM_RowText);

void BM_RowBandFill(benchmark::State& state)
{
    Canvas canvas;
    QPainter painter(&canvas.image);
    const RowCost cost(state);
    for (auto _ : state) {
        const QPointF at = canvas.next_top_left();
        painter.fillRect(QRect(0, static_cast<int>(at.y()) - 1, canvas.image.width(), canvas.row_height), Qt::white);
    }
}
BENCHMARK(BM_RowBandFill);

void BM_RowGlyphs(benchmark::State& state)
{
    Canvas canvas;
    QPainter painter(&canvas.image);
    painter.setPen(Qt::black);
    FixedPitchText glyphs;
    std::uint64_t number = 0;
    const RowCost cost(state);
    for (auto _ : state) {
        const std::string text = row_text(sample_row(++number), nullptr);
        if (!glyphs.draw(painter, canvas.font, canvas.next_top_left(), text))
            state.SkipWithError("the row font is not of one width");
    }
}
BENCHMARK(BM_RowGlyphs);

void BM_RowLaidOutAsText(benchmark::State& state)
{
    Canvas canvas;
    QPainter painter(&canvas.image);
    painter.setPen(Qt::black);
    painter.setFont(canvas.font);
    std::uint64_t number = 0;
    const RowCost cost(state);
    for (auto _ : state) {
        QStaticText text(QString::fromStdString(row_text(sample_row(++number), nullptr)));
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), canvas.font);
        painter.drawStaticText(canvas.next_top_left(), text);
    }
}
BENCHMARK(BM_RowLaidOutAsText);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
