// Painting a minimised window through the seams, icons from the resources and the version
// information.
#include <gtest/gtest.h>

#include "paint.h"
#include "test_dialog.h"

namespace afx_test {
namespace {

// Paints the icon centred the way a dialog draws itself while minimised.
class IconicDialog : public CDialog {
public:
    // Needs a live application object, because the icon is loaded through AfxGetApp() during
    // construction.
    IconicDialog() : CDialog(kMainDialog) { m_hIcon = AfxGetApp()->LoadIcon(kIcon); }
    HICON m_hIcon;
    // Stays at -1 until the minimised branch of OnPaint has run, which tells "never asked" from a
    // refusal, 0.
    LRESULT eraseResult = -1;
    int plainPaints = 0;

protected:
    void OnPaint()
    {
        // The ordinary case returns before a CPaintDC is made, leaving the whole paint to the base
        // handler.
        if (!IsIconic()) {
            ++plainPaints;
            CDialog::OnPaint();
            return;
        }
        CPaintDC dc(this);
        // The handle is valid only while dc lives, so the erase request is sent from inside the
        // paint, and before the icon is drawn over the background.
        eraseResult = SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect rect;
        GetClientRect(&rect);
        // The + 1 rounds an odd gap up when the icon fits: height 40 gives (40 - 32 + 1) / 2 = 4.
        // A window narrower than the icon gets a negative origin: width 20 gives -11 / 2, which
        // C++ truncates to -5.
        int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
        int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(IconicDialog, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

class TestApp : public CWinApp {
public:
    TestApp() : CWinApp("afxtest") {}
};

class PaintTest : public gui_support::GuiTest {
protected:
    void SetUp() override { ASSERT_TRUE(dialog.Create()); }
    // Must stay ahead of the dialog: members are constructed in order, and the dialog's
    // constructor already asks the application for its icon.
    TestApp app;
    IconicDialog dialog;
};

TEST_F(PaintTest, IconMetricsAre32)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
}

TEST_F(PaintTest, SimulatedIconicWindowPaintsOutsideAPaintEventAndRecordsTheIcon)
{
    // The window sizes are larger than the icon, narrower than it in one direction, and equal to
    // it; x and y are the origins that OnPaint works out from them.
    struct Case {
        int width, height, x, y;
    } cases[] = {{36, 36, 2, 2}, {20, 40, -5, 4}, {32, 32, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        afx::testing::simulate_iconic(dialog, c.width, c.height);
        EXPECT_TRUE(dialog.IsIconic());
        CRect rect;
        dialog.GetClientRect(&rect);
        EXPECT_EQ(rect, CRect(0, 0, c.width, c.height));
        // A new recorder for each case keeps the count at one, and it has to exist before the
        // message is sent.
        afx::testing::PaintRecorder recorder;
        dialog.SendMessage(WM_PAINT);
        // Stops the test here on a wrong count, since the next line indexes the first call.
        ASSERT_EQ(recorder.draw_icon_calls().size(), 1u);
        afx::testing::DrawIconCall call = recorder.draw_icon_calls()[0];
        EXPECT_EQ(call.x, c.x);
        EXPECT_EQ(call.y, c.y);
        EXPECT_EQ(call.icon, dialog.m_hIcon);
        EXPECT_EQ(dialog.eraseResult, 1) << "the default background erase takes the live paint context";
    }
    afx::testing::clear_simulated_iconic(dialog);
    EXPECT_FALSE(dialog.IsIconic());
}

// The simulated state belongs to the window, not to the object that made it: a window made
// again by the same object is not minimised.
TEST_F(PaintTest, SimulatedIconicStateEndsWithTheWindow)
{
    afx::testing::simulate_iconic(dialog, 36, 36);
    ASSERT_TRUE(dialog.IsIconic());
    ASSERT_TRUE(dialog.DestroyWindow());
    ASSERT_TRUE(dialog.Create());
    EXPECT_FALSE(dialog.IsIconic());
    CRect rect;
    dialog.GetClientRect(&rect);
    QWidget* widget = afx::testing::widget_of(dialog);
    ASSERT_NE(widget, nullptr);
    // The client area is the real widget's again, not the 36 by 36 that was simulated for the
    // former window.
    EXPECT_EQ(rect, CRect(0, 0, widget->width(), widget->height()));
}

TEST_F(PaintTest, RealPaintEventsGoThroughTheSameHandler)
{
    QWidget* widget = afx::testing::widget_of(dialog);
    ASSERT_TRUE(gui_support::show_and_activate(widget));
    // Simulated only after the window is shown, so the recorder sees the paint forced by repaint()
    // with the minimised state in place.
    afx::testing::simulate_iconic(dialog, 36, 36);
    afx::testing::PaintRecorder recorder;
    widget->repaint();
    ASSERT_FALSE(recorder.draw_icon_calls().empty());
    // Width 36 gives (36 - 32 + 1) / 2 = 2. The last call is taken because more than one paint may
    // have been recorded.
    EXPECT_EQ(recorder.draw_icon_calls().back().x, 2);
}

TEST_F(PaintTest, SetIconGivesTheWindowItsIconAndReturnsThePreviousOne)
{
    EXPECT_EQ(dialog.SetIcon(dialog.m_hIcon, TRUE), nullptr);
    // The large (TRUE) and small (FALSE) icons are kept apart: this call still returns null
    // although the large one has just been set.
    EXPECT_EQ(dialog.SetIcon(dialog.m_hIcon, FALSE), nullptr);
    EXPECT_EQ(dialog.SetIcon(dialog.m_hIcon, TRUE), dialog.m_hIcon);
    EXPECT_EQ(dialog.GetIcon(FALSE), dialog.m_hIcon);
    QIcon icon = afx::testing::widget_of(dialog)->windowIcon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
}

TEST_F(PaintTest, DrawIconRefusesDeadContextsAndUnknownIcons)
{
    CDC notPainting;
    EXPECT_FALSE(notPainting.DrawIcon(0, 0, dialog.m_hIcon));
    CPaintDC dc(&dialog);
    EXPECT_TRUE(dc.DrawIcon(0, 0, dialog.m_hIcon));
    // The address of dc is a non-null value that is no icon, so a mere null check would not be
    // enough to refuse it.
    EXPECT_FALSE(dc.DrawIcon(0, 0, reinterpret_cast<HICON>(&dc)));
    EXPECT_EQ(dialog.SendMessage(WM_ICONERASEBKGND, 12345, 0), 0) << "a stale device context is refused";
}

TEST(ResourcesTest, LoadIconDecodesBothImagesOnceAndNeverForAbsentIds)
{
    // These tests have no fixture, so the GUI application is set up here before anything decodes
    // an image.
    gui_support::ensure_application();
    TestApp app;
    HICON icon = app.LoadIcon(kIcon);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(app.LoadIcon(kIcon), icon) << "one icon per resource, owned by the framework";
    EXPECT_EQ(icon->large.size(), QSize(32, 32));
    EXPECT_EQ(icon->small.size(), QSize(16, 16));
    EXPECT_EQ(QColor(icon->large.pixel(2, 5)), kLargeIconColour);
    EXPECT_EQ(QColor(icon->small.pixel(2, 5)), kSmallIconColour);
    EXPECT_EQ(app.LoadIcon(kMissingIcon), nullptr);
    // Replaces the resource table until the end of the scope, so the id that was found above is
    // now absent.
    afx::testing::ScopedResourceTable noIcons(TableWithoutVersion());
    EXPECT_EQ(afx::find_icon_resource(kIcon), nullptr);
}

TEST(ResourcesTest, VersionInformationGivesStringsAndTheFixedVersions)
{
    struct Case {
        const char* key;
        // Tells a key that is present with an empty text, such as CompanyName, from one that is
        // absent, such as Comments.
        std::optional<std::string> value;
    } cases[] = {
        {"ProductName", "Framework Test Application"},
        {"FileVersion", "1, 0, 0, 1"},
        {"CompanyName", ""},
        {"LegalTrademarks", ""},
        {"Comments", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(afx::version_string(c.key), c.value) << c.key;
    const rc::VersionInfo* info = afx::find_version_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(afx::format_version(info->file_version_ms, info->file_version_ls), "1.0.0.1");
    // Each half of a 32-bit value is one number, high word first: 0x00020003 gives 2.3 and
    // 0x00040005 gives 4.5.
    EXPECT_EQ(afx::format_version(0x00020003, 0x00040005), "2.3.4.5");

    // Comes last because it hides the version information from every lookup after it.
    afx::testing::ScopedResourceTable none(TableWithoutVersion());
    EXPECT_EQ(afx::find_version_info(), nullptr);
    EXPECT_EQ(afx::version_string("ProductName"), std::nullopt);
}

}  // namespace
}  // namespace afx_test
