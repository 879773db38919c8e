#include "fixed_pitch_text.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

namespace tellvane::view {

void FixedPitchText::take_font(const QFont& font)
{
    font_ = font;
    font_taken_ = true;
    usable_ = false;
    raw_ = QRawFont::fromFont(font);
    if (!raw_.isValid())
        return;
    // The advance a text layout gives each character, so that rows line up with the heading,
    // which is laid out as text.
    const QFontMetricsF metrics(font);
    advance_ = metrics.horizontalAdvance(QLatin1Char('0'));
    ascent_ = metrics.ascent();
    for (char c = kFirst; c <= kLast; ++c) {
        const QChar character = QLatin1Char(c);
        quint32 glyph = 0;
        int count = 1;
        if (!raw_.glyphIndexesForChars(&character, 1, &glyph, &count) || count != 1 || (glyph == 0 && c != kFirst) ||
            metrics.horizontalAdvance(character) != advance_)
            return;
        glyphs_[static_cast<std::size_t>(c - kFirst)] = glyph;
    }
    usable_ = advance_ > 0;
}

bool FixedPitchText::draw(QPainter& painter, const QFont& font, QPointF top_left, std::string_view text)
{
    if (!font_taken_ || font != font_)
        take_font(font);
    if (!usable_)
        return false;
    indexes_.clear();
    positions_.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < kFirst || c > kLast)
            return false;
        if (c == ' ')
            continue;
        indexes_.append(glyphs_[static_cast<std::size_t>(c - kFirst)]);
        positions_.append(QPointF(static_cast<qreal>(i) * advance_, 0));
    }
    if (indexes_.isEmpty())
        return true;
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(indexes_);
    run.setPositions(positions_);
    painter.drawGlyphRun(QPointF(top_left.x(), top_left.y() + ascent_), run);
    return true;
}

}  // namespace tellvane::view
