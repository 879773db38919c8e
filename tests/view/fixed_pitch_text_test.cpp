// The rows drawn from the font's glyphs must look as the same text drawn by Qt's text layout:
// same places, same baseline. And what they cannot draw they must leave to the text layout.
#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixed_pitch_text.h"

namespace {

using tellvane::view::FixedPitchText;

QFont fixed_font(qreal points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    return font;
}

// Sized from font and text alone, so both images of a comparison have the same width and height.
// The 8 and 4 pixels to spare leave room for the offset of (3, 2).
QImage blank(const QFont& font, const std::string& text)
{
    const QFontMetricsF metrics(font);
    QImage image(static_cast<int>(metrics.horizontalAdvance(QString::fromStdString(text))) + 8,
                 static_cast<int>(metrics.height()) + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Pixels that differ by more than a rounding step of the glyphs' edges.
int differing_pixels(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // One channel is enough to count the pixel, and a difference of exactly 8 still
            // passes; 9 counts.
            if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                std::abs(qBlue(p) - qBlue(q)) > 8)
                ++count;
        }
    }
    return count;
}

class FixedPitchTextTest : public ::testing::TestWithParam<qreal> {};

TEST_P(FixedPitchTextTest, LooksAsTheTextLaidOut)
{
    const QFont font = fixed_font(GetParam());
    const std::string text = "     12.3456 +0000a3f0  41 7e 20 00 ff 5c  ~|  A~ ..\\";
    const QPointF top_left(3, 2);
    QImage drawn = blank(font, text);
    {
        // The block ends the painter before the image is compared.
        QPainter painter(&drawn);
        painter.setPen(Qt::black);
        FixedPitchText glyphs;
        ASSERT_TRUE(glyphs.draw(painter, font, top_left, text));
    }
    QImage laid_out = blank(font, text);
    {
        QPainter painter(&laid_out);
        painter.setPen(Qt::black);
        painter.setFont(font);
        // drawText() takes the baseline and draw() the top left corner, so the ascent is added to
        // bring both to the same place.
        painter.drawText(top_left + QPointF(0, QFontMetricsF(font).ascent()), QString::fromStdString(text));
    }
    // Two blank images would differ in no pixel, and the check below would pass without a glyph
    // drawn.
    EXPECT_NE(drawn, blank(font, text)) << "nothing was drawn";
    EXPECT_EQ(differing_pixels(drawn, laid_out), 0);
}

INSTANTIATE_TEST_SUITE_P(DesktopSizes, FixedPitchTextTest, ::testing::Values(7.5, 9.0, 16.0));

TEST(FixedPitchText, LeavesToTheTextLayoutWhatItCannotDraw)
{
    QImage image(200, 40, QImage::Format_RGB32);
    QPainter painter(&image);
    // One object serves all calls, so the last one also shows that a refusal, or another font in
    // between, does not keep it from drawing again.
    FixedPitchText glyphs;
    EXPECT_FALSE(glyphs.draw(painter, fixed_font(9), {0, 0},
                             "== Start: COM1 = /dev/gr\xc3\xbc"
                             "n"))
        << "a character past ASCII";
    EXPECT_FALSE(glyphs.draw(painter, fixed_font(9), {0, 0}, "tab\there")) << "a control character";
    QFont proportional(QStringLiteral("DejaVu Sans"), 9);
    proportional.setStyleHint(QFont::SansSerif);
    // Where DejaVu Sans is not installed, Qt substitutes another font; if that one is fixed-pitch
    // there is nothing to refuse, so the check is skipped.
    if (!QFontInfo(proportional).fixedPitch()) {
        EXPECT_FALSE(glyphs.draw(painter, proportional, {0, 0}, "iiiWWW")) << "a font of many widths";
    }
    EXPECT_TRUE(glyphs.draw(painter, fixed_font(9), {0, 0}, "back to the fixed font"));
}

}  // namespace

// Made when the tests run, not when they are only listed (which has no display to use).
class Application final : public ::testing::Environment {
public:
    // QApplication takes argc by reference and goes on using argv, so both must live as long as it
    // does; as members declared before application_, they do.
    void SetUp() override { application_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "view_paint";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Application);
    return RUN_ALL_TESTS();
}
