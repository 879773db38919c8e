// The application object and the entry: InitInstance's result decides whether a loop runs,
// ExitInstance gives the exit status, the main window is cleared when it is destroyed, SIGTERM
// closes the main window, and the help command shows the program's name and version.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <functional>

#include "test_dialog.h"

namespace afx_test {
namespace {

// An application whose start-up is supplied by each test. A test must set init before Run, because
// calling an empty std::function throws. The app reference passed in lets init set the main
// window, and exitCode and exitCalls show whether ExitInstance ran and whether its result was
// used.
class EntryApp : public CWinApp {
public:
    EntryApp() : CWinApp(nullptr) {}
    std::function<BOOL(EntryApp&)> init;
    int exitCode = 0;
    int exitCalls = 0;
    BOOL InitInstance() override { return init(*this); }
    int ExitInstance() override
    {
        ++exitCalls;
        return exitCode;
    }
    DECLARE_MESSAGE_MAP()
};

// Routes the help command to the framework's own handler, which the F1 test depends on.
BEGIN_MESSAGE_MAP(EntryApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

class AppTest : public gui_support::GuiTest {
protected:
    // The name is a local array because argv needs writable characters, and the argument list ends
    // with a null pointer as it does for main.
    int Run()
    {
        char name[] = "afxtest";
        char* argv[] = {name, nullptr};
        return afx::run_application(1, argv);
    }
    EntryApp app;
};

TEST_F(AppTest, NameDefaultsToTheExecutablesName)
{
    EXPECT_STREQ(app.m_pszAppName, "afx_tests");
}

TEST_F(AppTest, InitInstanceFalseRunsNoLoopAndExitsWithExitInstancesResult)
{
    // Declared outside init so that it outlives the run and its recorded values can still be read.
    TestDialog dialog;
    app.exitCode = 7;
    app.init = [&](EntryApp&) {
        EXPECT_TRUE(dialog.Create());
        // Posted, not sent, so only a running message loop could deliver it. If values is still
        // empty after the run, no loop ran.
        dialog.PostMessage(WM_TEST_VALUE, 1, 0);
        return FALSE;
    };
    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(app.exitCalls, 1);
    EXPECT_TRUE(dialog.values.empty()) << "no loop ran to deliver the posted message";
    EXPECT_EQ(QCoreApplication::applicationName(), "afxtest") << "the name comes from the version information";
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.1");
}

TEST_F(AppTest, InitInstanceTrueRunsTheLoopUntilTheMainWindowIsDestroyed)
{
    TestDialog dialog;
    app.init = [&](EntryApp& self) {
        EXPECT_TRUE(dialog.Create());
        self.m_pMainWnd = &dialog;
        // The zero timer fires only once an event loop is running, so the window is destroyed from
        // inside the main loop and not during InitInstance.
        QTimer::singleShot(0, [&] { dialog.DestroyWindow(); });
        return TRUE;
    };
    // 0 is the untouched exitCode, returned through ExitInstance.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(AppTest, ModalDialogEndsWithOkAndTheMainWindowIsCleared)
{
    INT_PTR result = 0;
    // A non-null marker that is never dereferenced. If it is null at the end, the value was really
    // read after the modal loop and had been cleared.
    CWnd* mainAfterModal = reinterpret_cast<CWnd*>(1);
    app.init = [&](EntryApp& self) {
        TestDialog dialog;
        self.m_pMainWnd = &dialog;
        // DoModal blocks, so the call that ends the dialog has to be queued beforehand and runs in
        // the modal loop.
        QTimer::singleShot(0, [&] { dialog.EndDialog(IDOK); });
        result = dialog.DoModal();
        // Read while the dialog object still exists, which shows that destroying the window
        // cleared the pointer and not the object's destructor.
        mainAfterModal = self.m_pMainWnd;
        return FALSE;
    };
    Run();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(mainAfterModal, nullptr);
}

TEST_F(AppTest, SigintAndSigtermAreTheWindowManagersCloseOfTheMainWindow)
{
    // The same app object is run once per signal, so a second run after a finished one must work
    // as well.
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        INT_PTR result = 0;
        app.init = [&](EntryApp& self) {
            TestDialog dialog;
            self.m_pMainWnd = &dialog;
            // The signal is raised from within the modal loop, when the dialog is already up and
            // is the main window.
            QTimer::singleShot(0, [signalNumber] { std::raise(signalNumber); });
            // If the signal did not end the dialog, DoModal would not return. The watchdog sets a
            // limit of ten seconds.
            test_support::Watchdog watchdog("the signal to end the modal dialog", std::chrono::seconds(10));
            result = dialog.DoModal();
            return FALSE;
        };
        Run();
        EXPECT_EQ(result, IDCANCEL);
    }
}

TEST_F(AppTest, HelpShowsProductNameAndVersionOwnedByTheMainWindow)
{
    TestDialog dialog;
    ASSERT_TRUE(dialog.Open());
    app.m_pMainWnd = &dialog;
    // The catcher has to exist before the key is pressed, because the box is modal and appears
    // while the key is being handled.
    gui_support::MessageBoxCatcher catcher;
    gui_support::press_key(dialog, Qt::Key_F1);
    ASSERT_TRUE(catcher.caught());
    const gui_support::MessageBoxInfo& box = catcher.info();
    EXPECT_EQ(box.title, "afx_tests");
    EXPECT_EQ(box.text, "Framework Test Application\nVersion 1.0.0.1");
    ASSERT_EQ(box.buttons.size(), 1);
    // The button text may carry an ampersand that marks its mnemonic, so it is removed before the
    // comparison.
    EXPECT_EQ(QString(box.buttons[0]).remove('&'), "OK");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.owner, afx::testing::widget_of(dialog));
    EXPECT_TRUE(box.modal);
}

TEST_F(AppTest, MessageBoxHasTheCaptionOneOkButtonAndNoIcon)
{
    TestDialog dialog;
    ASSERT_TRUE(dialog.Open());
    struct Case {
        const char* caption;
        const char* title;
    } cases[] = {{"ERROR", "ERROR"}, {nullptr, "Error"}};
    // A null caption falls back to "Error", while a given one is shown unchanged. Each case gets
    // its own catcher so that no result is carried over.
    for (const Case& c : cases) {
        gui_support::MessageBoxCatcher catcher;
        EXPECT_EQ(dialog.MessageBox("Could not open Com Port 4", c.caption, MB_OK), IDOK);
        ASSERT_TRUE(catcher.caught());
        EXPECT_EQ(catcher.info().title, c.title);
        EXPECT_EQ(catcher.info().text, "Could not open Com Port 4");
        EXPECT_EQ(catcher.info().buttons.size(), 1);
        EXPECT_EQ(catcher.info().icon, QMessageBox::NoIcon);
        EXPECT_EQ(catcher.info().owner, afx::testing::widget_of(dialog));
        EXPECT_TRUE(catcher.info().informative_text.isEmpty()) << "a box without a detail grew a line";
    }
}

// The line under the text is shown as written (a path may hold what looks like markup), and a
// missing or empty one adds nothing; the text, caption and buttons stay as they were.
TEST_F(AppTest, MessageBoxShowsItsDetailLineUnderTheTextAsPlainText)
{
    // The second case would look different if it were read as rich text: the b tags would vanish
    // and &amp; would turn into a single ampersand.
    TestDialog dialog;
    ASSERT_TRUE(dialog.Open());
    struct Case {
        const char* detail;
        const char* shown;
    } cases[] = {{"/dev/ttyS3: no such file or directory", "/dev/ttyS3: no such file or directory"},
                 {"/tmp/<b>x</b>&amp;: not a serial device", "/tmp/<b>x</b>&amp;: not a serial device"},
                 {"", ""},
                 {nullptr, ""}};
    for (const Case& c : cases) {
        // The null detail is replaced here because the trace needs a printable string.
        SCOPED_TRACE(c.detail ? c.detail : "(null)");
        gui_support::MessageBoxCatcher catcher;
        EXPECT_EQ(dialog.MessageBox("Could not open Com Port 4", "ERROR", MB_OK, c.detail), IDOK);
        ASSERT_TRUE(catcher.caught());
        EXPECT_EQ(catcher.info().text, "Could not open Com Port 4");
        EXPECT_EQ(catcher.info().title, "ERROR");
        EXPECT_EQ(catcher.info().buttons.size(), 1);
        EXPECT_EQ(catcher.info().informative_text, c.shown);
        // The format only matters when a line is shown, so it is not checked for the empty and
        // null details.
        if (*c.shown != '\0') {
            EXPECT_EQ(catcher.info().informative_format, Qt::PlainText);
        }
    }
}

}  // namespace
}  // namespace afx_test
