// Draws the view's rows, which are plain ASCII in a fixed-width font, from glyphs looked up once
// per font: a row is its glyphs at whole character cells, with no shaping. Rows stream in by the
// thousand a second, and laying each one out as text was most of the cost of showing it.
#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <string_view>

class QPainter;

namespace tellvane::view {

class FixedPitchText {
public:
    // False when `text` is not what this draws (a character outside printable ASCII, or a font
    // whose printable ASCII is not all one width): the caller draws it as text.
    bool draw(QPainter& painter, const QFont& font, QPointF top_left, std::string_view text);

private:
    void take_font(const QFont& font);

    static constexpr char kFirst = ' ';
    static constexpr char kLast = '~';

    QFont font_;
    bool font_taken_ = false;
    bool usable_ = false;
    QRawFont raw_;
    qreal advance_ = 0;
    qreal ascent_ = 0;
    std::array<quint32, kLast - kFirst + 1> glyphs_{};
    // Kept between rows, so that a row allocates nothing.
    QList<quint32> indexes_;
    QList<QPointF> positions_;
};

}  // namespace tellvane::view
