// Dialogs from templates: dialog units -> pixels with the font's base units, controls in
// template order with their styles, the window's frame and size.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "dialog_template.h"
#include "test_dialog.h"

namespace afx_test {
namespace {

// The expected pixel rectangles in these tests are computed with this function. Plain integer
// division truncates, giving 22 for 14 * 13 / 8 and -1 for -1 * 6 / 4. Adding half the denominator
// first helps only positive products: (-6 + 2) / 4 is still -1, not -2.
TEST(MulDivTest, RoundsToNearestAndAwayFromZeroOnHalves)
{
    struct Case {
        int number, numerator, denominator, expected;
    } cases[] = {
        {50, 6, 4, 75},   // the standard button width at base unit 6
        {14, 13, 8, 23},  // its height at base unit 13 (22.75 rounds up)
        {7, 13, 8, 11},   // 11.375 rounds down
        {1, 6, 4, 2},     // 1.5 rounds away from zero
        {-1, 6, 4, -2},  {-7, 13, 8, -11},
        {0, 7, 4, 0},    {5, 3, 0, -1},  // division by zero is -1, as the Windows call reports it
    };
    for (const Case& c : cases)
        EXPECT_EQ(afx::detail::mul_div(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

// Creates the main test dialog, then works out the font and base units for the same template.
// Expected rectangles are computed from those and not written as pixel numbers, so the tests do
// not depend on which font the machine has installed.
class DialogTemplateTest : public gui_support::GuiTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on an
        // existing window.
        ASSERT_TRUE(dialog.Create());
        font = afx::testing::dialog_font(MainDialogTemplate());
        base = afx::testing::dialog_base_units(font);
    }
    QRect Pixels(int x, int y, int cx, int cy) const
    {
        using afx::detail::mul_div;
        // A horizontal dialog unit is a quarter of base.x and a vertical one an eighth of base.y.
        // Position and size are rounded separately. With base units 6 x 13, (263, 7, 50, 14)
        // becomes 394.5 -> 395, 11.375 -> 11, 75 and 22.75 -> 23.
        return QRect(mul_div(x, base.x, 4), mul_div(y, base.y, 8), mul_div(cx, base.x, 4), mul_div(cy, base.y, 8));
    }
    QWidget* Widget(CWnd& window) { return afx::testing::widget_of(window); }

    TestDialog dialog;
    QFont font;
    // Zero until SetUp fills it, so Pixels gives useful results only after that.
    afx::testing::BaseUnits base{};
};

TEST_F(DialogTemplateTest, FontResolvesToAnInstalledSansFaceAndGivesPlausibleBaseUnits)
{
    QFontInfo info(font);
    EXPECT_FALSE(info.family().isEmpty());
    // Fails only if Qt still reports the name "MS Sans Serif" without having that face, meaning
    // that no substitute was chosen.
    EXPECT_TRUE(info.exactMatch() || info.family() != "MS Sans Serif");
    // The base units come from the resolved face: baseY its height, baseX its mean letter.
    QFontMetrics metrics(font);
    EXPECT_EQ(base.y, metrics.height());
    // The mean letter width is only bounded, by a narrow and a wide letter, because its exact
    // value depends on the face.
    EXPECT_GE(base.x, metrics.horizontalAdvance('i'));
    EXPECT_LE(base.x, metrics.horizontalAdvance('W'));
    EXPECT_EQ(Widget(dialog)->font(), font);
}

TEST_F(DialogTemplateTest, ClientAreaIsTheTemplateSizeAndFixed)
{
    QWidget* window = Widget(dialog);
    // With base units 6 x 13 this is 480 x 185, the height being 185.25 rounded down.
    QSize expected = Pixels(0, 0, 320, 114).size();
    EXPECT_EQ(window->size(), expected);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), expected);
    EXPECT_EQ(window->maximumSize(), expected);
    EXPECT_EQ(window->windowTitle(), "Framework test dialog");
}

TEST_F(DialogTemplateTest, ControlsSitAtTheConvertedRectangles)
{
    struct Case {
        CWnd* control;
        // Holds x, y, width and height in dialog units, not pixels. Pixels() converts them when
        // they are compared.
        QRect dialogUnits;
    } cases[] = {
        {&dialog.m_btnOk, {263, 7, 50, 14}},
        {&dialog.m_stcStatus, {7, 7, 200, 63}},
        {&dialog.m_btnStart, {263, 28, 50, 14}},
        {&dialog.m_btnStop, {263, 43, 50, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->GetDlgCtrlID());
        const QRect& u = c.dialogUnits;
        EXPECT_EQ(Widget(*c.control)->geometry(), Pixels(u.x(), u.y(), u.width(), u.height()));
    }
}

TEST_F(DialogTemplateTest, ComboBoxFieldGetsItsNaturalHeightAndTheListTheRest)
{
    struct Case {
        CComboBox* combo;
        QRect dialogUnits;
    } cases[] = {
        {&dialog.m_cboBaud, {227, 85, 86, 87}},
        {&dialog.m_cboPort, {144, 85, 67, 57}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo->GetDlgCtrlID());
        auto* combo = qobject_cast<QComboBox*>(Widget(*c.combo));
        ASSERT_NE(combo, nullptr);
        const QRect& u = c.dialogUnits;
        // The template's height for a combo box covers the field and the dropped list together.
        QRect full = Pixels(u.x(), u.y(), u.width(), u.height());
        // Position and width come from the template, but the field's height is the one Qt prefers
        // for the widget.
        EXPECT_EQ(combo->geometry(), QRect(full.topLeft(), QSize(full.width(), combo->sizeHint().height())));
        int rows = (full.height() - combo->sizeHint().height()) / QFontMetrics(combo->font()).height();
        // At least one row, even where the template leaves no room below the field.
        EXPECT_EQ(combo->maxVisibleItems(), std::max(1, rows));
        EXPECT_GE(combo->maxVisibleItems(), 2) << "the dropped list should show several entries";
    }
}

TEST_F(DialogTemplateTest, ChildrenFollowTemplateOrderAndIds)
{
    const int expectedIds[] = {IDOK, kStatusId, kStartId, kStopId, kBaudId, kPortId};
    std::vector<int> ids;
    for (int id : expectedIds) {
        CWnd* child = dialog.GetDlgItem(id);
        ASSERT_NE(child, nullptr) << id;
        ids.push_back(child->GetDlgCtrlID());
    }
    EXPECT_EQ(ids, std::vector<int>(std::begin(expectedIds), std::end(expectedIds)));
    // An id that no control has gives null, not some default control.
    EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(kPortId), &dialog.m_cboPort) << "a bound control answers as its object";
}

TEST_F(DialogTemplateTest, StylesShapeTheControls)
{
    auto* ok = qobject_cast<QPushButton*>(Widget(dialog.m_btnOk));
    auto* start = qobject_cast<QPushButton*>(Widget(dialog.m_btnStart));
    auto* status = qobject_cast<QLabel*>(Widget(dialog.m_stcStatus));
    auto* port = qobject_cast<QComboBox*>(Widget(dialog.m_cboPort));
    // qobject_cast gives null for a widget of another class, so this also checks which Qt class
    // each control became.
    ASSERT_TRUE(ok && start && status && port);
    EXPECT_TRUE(ok->isDefault()) << "BS_DEFPUSHBUTTON looks like the default button";
    EXPECT_FALSE(start->isDefault());
    EXPECT_EQ(status->frameShape(), QFrame::Box) << "WS_BORDER frames the static";
    EXPECT_EQ(status->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_TRUE(status->wordWrap());
    // QLabel's default is to detect rich text, which would turn a status such as "<b>x</b>" into
    // formatting.
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(port->isEditable());
    // Keeps Enter in the field from adding the typed text to the list.
    EXPECT_EQ(port->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(dialog.m_btnOk.GetStyle(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
}

TEST_F(DialogTemplateTest, DialogFrameFollowsTheStyle)
{
    QWidget* window = Widget(dialog);
    Qt::WindowFlags flags = window->windowFlags();
    // Qt's window types share bits: Qt::Dialog contains the bit of Qt::Window. The type is
    // therefore masked out and compared whole, as a plain bit test would accept a dialog too.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window) << "WS_EX_APPWINDOW: a window of its own, not a transient";
    // With this hint Qt drops its default decorations, so the title and close hints checked below
    // decide what the frame shows.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint) << "no WS_SYSMENU, no close box";
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);

    TestDialog withMenu(kSysMenuDialog);
    ASSERT_TRUE(withMenu.Create());
    Qt::WindowFlags menuFlags = Widget(withMenu)->windowFlags();
    EXPECT_TRUE(menuFlags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(menuFlags & Qt::WindowSystemMenuHint);
}

TEST_F(DialogTemplateTest, VisibleAndDisabledStylesApply)
{
    TestDialog other(kSysMenuDialog);
    ASSERT_TRUE(other.Create());
    CWnd* cancel = other.GetDlgItem(IDCANCEL);
    CWnd* hidden = other.GetDlgItem(kHiddenId);
    ASSERT_TRUE(cancel && hidden);
    EXPECT_FALSE(cancel->IsWindowEnabled());
    // The Qt widget is checked as well as the CWnd, because the widget is what takes the user's
    // input.
    EXPECT_FALSE(Widget(*cancel)->isEnabled());
    // isHidden() tells of the control's own state, whereas isVisible() is also false for any
    // control whose dialog is not on screen.
    EXPECT_TRUE(Widget(*hidden)->isHidden());
}

TEST_F(DialogTemplateTest, MissingTemplateAndUnsupportedControlsFailCreation)
{
    TestDialog missing(kMissingDialog);
    // DoModal must give up before it starts a loop: nothing in this test would end a dialog that
    // did come up.
    EXPECT_EQ(missing.DoModal(), -1);
    TestDialog unsupported(kUnsupportedDialog);
    EXPECT_EQ(unsupported.DoModal(), -1);
    // A creation that fails must leave no window attached to the object.
    EXPECT_EQ(unsupported.GetSafeHwnd(), nullptr);
}

TEST_F(DialogTemplateTest, LaterExchangesKeepTheFirstBindings)
{
    HWND port = dialog.m_cboPort.GetSafeHwnd();
    ASSERT_NE(port, nullptr);
    // Both directions, reading with TRUE and writing with FALSE, run the data exchange again, and
    // neither may rebind or detach the control.
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_EQ(dialog.m_cboPort.GetSafeHwnd(), port);
}

TEST_F(DialogTemplateTest, DestroyingTheDialogDetachesItsControlObjects)
{
    dialog.DestroyWindow();
    for (CWnd* control : std::initializer_list<CWnd*>{&dialog, &dialog.m_btnOk, &dialog.m_stcStatus, &dialog.m_cboPort})
        EXPECT_EQ(control->GetSafeHwnd(), nullptr);
    // A second exchange on a new window binds them again.
    ASSERT_TRUE(dialog.Create());
    // The detached object can be bound again, so one dialog object may go through several windows.
    EXPECT_NE(dialog.m_cboPort.GetSafeHwnd(), nullptr);
}

// The desktop's general font, as a desktop's large-text setting or qt6ct sets it, for one test.
class DesktopFontTest : public gui_support::GuiTest {
protected:
    void SetUp() override { saved_ = QApplication::font(); }
    void TearDown() override
    {
        // The application font is shared by the whole process, so later tests would get dialogs of
        // another size without this. TearDown also runs after a failed ASSERT.
        QApplication::setFont(saved_);
        gui_support::GuiTest::TearDown();
    }
    QFont saved_;
};

TEST_F(DesktopFontTest, DialogFontAndDialogUnitsScaleWithTheDesktopsGeneralFont)
{
    struct Case {
        double desktop_points;  // 0: the desktop gives pixels, 12 px at the screen's DPI
        // The template's 8 pt times the desktop size over 9: 16 pt gives about 14.22 and 12 pt
        // about 10.67. In the pixel case, 12 px at 96 DPI is 9 pt and gives 8 again.
        double dialog_points;
    } cases[] = {
        {afx::detail::kStandardDesktopPoints, 8.0},  // the standard size: the template's own 8 pt
        {16.0, 8.0 * 16 / 9},
        {12.0, 8.0 * 12 / 9},
        {0.0, 8.0 * (12 * 72.0 / QGuiApplication::primaryScreen()->logicalDotsPerInchY()) / 9},
    };
    QSize standard_client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop_points);
        // Starts from the saved font in every round, so no case inherits the size set by the one
        // before.
        QFont general = saved_;
        if (c.desktop_points > 0)
            general.setPointSizeF(c.desktop_points);
        else
            general.setPixelSize(12);
        // Has to happen before Create, since the dialog under test must be built with this general
        // font in place.
        QApplication::setFont(general);

        TestDialog dialog;
        ASSERT_TRUE(dialog.Create());
        QWidget* window = afx::testing::widget_of(dialog);
        // The tolerance is needed because a size such as 8 * 16 / 9 has no exact decimal or binary
        // value.
        EXPECT_NEAR(window->font().pointSizeF(), c.dialog_points, 0.01);
        // Text and dialog units together: the layout stays the template's.
        const afx::testing::BaseUnits base = afx::testing::dialog_base_units(window->font());
        using afx::detail::mul_div;
        // The base units are taken from the scaled font, so the window has to grow by as much as
        // its text does.
        EXPECT_EQ(window->size(), QSize(mul_div(320, base.x, 4), mul_div(114, base.y, 8)));
        EXPECT_EQ(
            afx::testing::widget_of(dialog.m_btnStart)->geometry(),
            QRect(mul_div(263, base.x, 4), mul_div(28, base.y, 8), mul_div(50, base.x, 4), mul_div(14, base.y, 8)));
        // The standard case must stay first in the table, because the 16 pt case compares with the
        // size stored here.
        if (c.desktop_points == afx::detail::kStandardDesktopPoints) {
            standard_client = window->size();
        } else if (c.desktop_points == 16.0) {
            // The font grows by 16 / 9, about 1.78. Asking for more than 1.5 leaves room for
            // rounding to whole pixels: 185 px must become more than 277.
            EXPECT_GT(window->size().height(), standard_client.height() * 3 / 2) << "the dialog did not grow";
        }
        dialog.DestroyWindow();
    }
}

}  // namespace
}  // namespace afx_test
