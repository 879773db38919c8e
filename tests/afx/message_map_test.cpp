// Message maps: lookup along the chain of bases, handler forms, and commands that the dialog
// leaves going on to the application object.
#include <gtest/gtest.h>

#include "test_dialog.h"

namespace afx_test {
namespace {

// The offsets start at 10 to stay clear of WM_TEST_VALUE, which is WM_USER + 1 in the shared
// dialog header.
constexpr UINT WM_BASE_ONLY = WM_USER + 10;
constexpr UINT WM_BOTH = WM_USER + 11;
constexpr UINT WM_UNMAPPED = WM_USER + 12;
// Command ids must fit in 16 bits, since they travel in the low word of wParam.
constexpr UINT ID_BASE_COMMAND = 40001;
constexpr UINT ID_DERIVED_COMMAND = 40002;
constexpr UINT ID_APP_COMMAND = 40003;

class BaseDialog : public CDialog {
public:
    BaseDialog() : CDialog(kMainDialog) {}
    std::vector<std::string> calls;

protected:
    // The handlers answer 1, 2 and 3, so a result alone tells which one ran; 0 is left for a
    // message that none took.
    LRESULT OnBaseOnly(WPARAM, LPARAM)
    {
        calls.push_back("base:only");
        return 1;
    }
    LRESULT OnBothInBase(WPARAM, LPARAM)
    {
        // This entry shows up only if the lookup passes over the derived class's entry for the
        // same message.
        calls.push_back("base:both");
        return 2;
    }
    void OnBaseCommand() { calls.push_back("base:command"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseDialog, CDialog)
ON_MESSAGE(WM_BASE_ONLY, OnBaseOnly)
ON_MESSAGE(WM_BOTH, OnBothInBase)
ON_COMMAND(ID_BASE_COMMAND, OnBaseCommand)
END_MESSAGE_MAP()

class DerivedDialog : public BaseDialog {
public:
    HICON dragIcon = nullptr;
    int paints = 0;

protected:
    LRESULT OnBothInDerived(WPARAM, LPARAM)
    {
        calls.push_back("derived:both");
        return 3;
    }
    void OnDerivedCommand() { calls.push_back("derived:command"); }
    void OnStartClicked() { calls.push_back("derived:start"); }
    void OnPaint()
    {
        ++paints;
        CDialog::OnPaint();
    }
    HCURSOR OnQueryDragIcon() { return dragIcon; }
    DECLARE_MESSAGE_MAP()
};

// The second argument links to the next map in the chain. Naming CDialog here would cut out the
// entries of BaseDialog.
BEGIN_MESSAGE_MAP(DerivedDialog, BaseDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_MESSAGE(WM_BOTH, OnBothInDerived)
ON_COMMAND(ID_DERIVED_COMMAND, OnDerivedCommand)
ON_BN_CLICKED(kStartId, OnStartClicked)
END_MESSAGE_MAP()

class TestApp : public CWinApp {
public:
    TestApp() : CWinApp("afxtest") {}
    std::vector<std::string> calls;

protected:
    void OnAppCommand() { calls.push_back("app:command"); }
    void OnAppHelp() { calls.push_back("app:help"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(ID_APP_COMMAND, OnAppCommand)
ON_COMMAND(ID_HELP, OnAppHelp)
END_MESSAGE_MAP()

class MessageMapTest : public gui_support::GuiTest {
protected:
    void SetUp() override { ASSERT_TRUE(dialog.Create()); }
    // Declared before the dialog, so the application object is there first and goes last.
    TestApp app;
    DerivedDialog dialog;
};

TEST_F(MessageMapTest, MessagesFindTheMostDerivedHandlerAndFallBackToBases)
{
    struct Case {
        UINT message;
        LRESULT result;
        const char* handler;
    } cases[] = {
        {WM_BOTH, 3, "derived:both"},
        {WM_BASE_ONLY, 1, "base:only"},
        {WM_UNMAPPED, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The log grows over the whole test, so each case has to start from an empty one.
        dialog.calls.clear();
        EXPECT_EQ(dialog.SendMessage(c.message, 0, 0), c.result);
        if (c.handler)
            EXPECT_EQ(dialog.calls, std::vector<std::string>{c.handler});
        else
            EXPECT_TRUE(dialog.calls.empty());
    }
}

TEST_F(MessageMapTest, CommandsGoThroughTheChainThenToTheApplication)
{
    struct Case {
        UINT id;
        // Travels in the high word of wParam. An entry matches on id and code together, which is
        // why the last case, a known id with code 5, reaches neither log.
        WORD code;
        const char* dialogHandler;
        const char* appHandler;
    } cases[] = {
        {ID_DERIVED_COMMAND, 0, "derived:command", nullptr},
        {ID_BASE_COMMAND, 0, "base:command", nullptr},
        {static_cast<UINT>(kStartId), BN_CLICKED, "derived:start", nullptr},
        {ID_APP_COMMAND, 0, nullptr, "app:command"},
        {ID_HELP, 0, nullptr, "app:help"},
        {ID_DERIVED_COMMAND, 5, nullptr, nullptr},  // another notification code matches no entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        dialog.calls.clear();
        app.calls.clear();
        // For the last case this packs 5 * 65536 + 40002 = 367682. The zero lParam means that no
        // control is named as the sender, not even for the button's row.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c.id), c.code), 0);
        // Both logs are compared in each case, so a command that the dialog handles and still
        // passes on to the application fails too.
        EXPECT_EQ(dialog.calls,
                  c.dialogHandler ? std::vector<std::string>{c.dialogHandler} : std::vector<std::string>{});
        EXPECT_EQ(app.calls, c.appHandler ? std::vector<std::string>{c.appHandler} : std::vector<std::string>{});
    }
}

TEST_F(MessageMapTest, QueryDragIconReturnsTheHandlersIcon)
{
    dialog.dragIcon = AfxGetApp()->LoadIcon(kIcon);
    // With a null icon the comparison below would also hold for a message that nobody handled.
    ASSERT_NE(dialog.dragIcon, nullptr);
    EXPECT_EQ(dialog.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dialog.dragIcon));
}

TEST_F(MessageMapTest, PaintEventsOfTheWidgetReachTheMappedPaintHandler)
{
    QWidget* widget = afx::testing::widget_of(dialog);
    ASSERT_TRUE(gui_support::show_and_activate(widget));
    // Showing the window may already have painted it, so the count is taken afterwards. The check
    // asks only for an increase, as other paints may come in between.
    int before = dialog.paints;
    widget->repaint();
    EXPECT_GT(dialog.paints, before);
}

TEST_F(MessageMapTest, ApplicationHandlesItsCommandsWithoutAWindow)
{
    EXPECT_TRUE(app.OnCmdMsg(ID_APP_COMMAND, 0));
    // The application's map has no entry for the dialog's command, so the call reports false and
    // leaves the log with its single entry.
    EXPECT_FALSE(app.OnCmdMsg(ID_DERIVED_COMMAND, 0));
    EXPECT_EQ(app.calls, std::vector<std::string>{"app:command"});
}

}  // namespace
}  // namespace afx_test
