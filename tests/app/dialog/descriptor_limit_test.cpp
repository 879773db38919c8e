// Running out of file descriptors. Each case runs in a child process (a death test run in a
// fresh copy of this executable), which runs the program's entry, lowers its own limit and
// reports what it saw on stderr.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tellvane.h"
#include "afx/testing.h"
#include "dialog_harness.h"

namespace dialog_test {
namespace {

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int OpenDescriptors()
{
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        count += IsOpen(fd);
    return count;
}

// The soft limit under which exactly `room` more descriptors can be opened: the descriptor
// after the room-th free one.
rlim_t LimitLeavingRoomFor(int room)
{
    int fd = 0;
    for (int free = 0;; ++fd)
        if (!IsOpen(fd) && free++ == room)
            break;
    return static_cast<rlim_t>(fd);
}

void SetSoftLimit(rlim_t soft)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = soft;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::perror("setrlimit");
}

// Runs the program with its dialog and `scene` played on it once it shows, then exits the
// child: 0 when the program ended with 0 and the scene found nothing wrong.
template <class Scene>
[[noreturn]] void RunProgram(Scene scene)
{
    std::string problems;
    QTimer::singleShot(0, [&] {
        CTellvaneDlg* dialog = MainDialog();
        if (!dialog || !gui_support::show_and_activate(afx::testing::widget_of(*dialog))) {
            problems += "no main dialog\n";
            QCoreApplication::exit(1);
            return;
        }
        scene(*dialog, problems);
        dialog->SendMessage(WM_CLOSE);
    });
    char name[] = "tellvane";
    char* argv[] = {name, nullptr};
    const int status = afx::run_application(1, argv);
    std::fprintf(stderr, "%sexit status %d\n", problems.c_str(), status);
    std::fflush(stderr);
    std::_Exit(problems.empty() && status == 0 ? 0 : 1);
}

// Answers the next message box with Enter, noting the line under its text.
class BoxAnswerer {
public:
    BoxAnswerer()
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] { poll(); });
        poll_.start(5);
    }
    QString cause;
    bool shown = false;
    bool closed_by_enter = false;

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll_.stop();
        shown = true;
        cause = box->informativeText();
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
        closed_by_enter = !box->isVisible();
        if (!closed_by_enter)
            box->done(QMessageBox::Ok);
    }
    QTimer poll_;
};

struct LimitCase {
    const char* name;
    int room;  // descriptors left: none for the device, or one for it and none for its wake-up
};

class DescriptorLimitTest : public gui_support::GuiTest, public ::testing::WithParamInterface<LimitCase> {};

[[noreturn]] void StartAtTheLimit(int room)
{
    test_support::PortDir ports;
    test_support::PtyPair line;
    ports.link(1, line.slave_path());
    RunProgram([&](CTellvaneDlg& dialog, std::string& problems) {
        const int before = OpenDescriptors();
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        SetSoftLimit(LimitLeavingRoomFor(room));

        BoxAnswerer answerer;
        QTest::mouseClick(afx::testing::widget_of(dialog.m_btnStart), Qt::LeftButton);
        SetSoftLimit(saved.rlim_cur);

        std::fprintf(stderr, "cause: %s\nstatus: %s\n", answerer.cause.toStdString().c_str(), StatusOf(dialog).c_str());
        if (!answerer.shown || !answerer.closed_by_enter)
            problems += "the box did not show or did not close on Enter\n";
        if (dialog.m_pReceiver != NULL)
            problems += "a reception started\n";
        if (OpenDescriptors() != before)
            problems += "the failed Start kept descriptors\n";
        // With descriptors back, the same port receives.
        QTest::mouseClick(afx::testing::widget_of(dialog.m_btnStart), Qt::LeftButton);
        if (!gui_support::wait_until([&] { return StatusOf(dialog) == "Start worker Thread"; }))
            problems += "Start after the limit was raised did not receive: " + StatusOf(dialog) + "\n";
    });
}

TEST_P(DescriptorLimitTest, StartFailsWithTheCauseAndTheBoxAnswers)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime needs descriptors of its own at the limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartAtTheLimit(GetParam().room), ::testing::ExitedWithCode(0),
                "cause: /dev/pts/[0-9]+: too many open files\nstatus: Error Opening Com Port\nexit status 0");
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimitTest,
                         ::testing::Values(LimitCase{"NoneLeftForTheDevice", 0}, LimitCase{"NoneLeftForItsWakeUp", 1}),
                         [](const auto& item) { return std::string(item.param.name); });

using DescriptorLimitStartTest = gui_support::GuiTest;

TEST_F(DescriptorLimitStartTest, TheProgramRaisesItsSoftLimitToTheHardOne)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 64)
        GTEST_SKIP() << "the hard limit leaves no room below it";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetSoftLimit(limit.rlim_max / 2);
            RunProgram([&](CTellvaneDlg&, std::string& problems) {
                rlimit now{};
                getrlimit(RLIMIT_NOFILE, &now);
                if (now.rlim_cur != limit.rlim_max)
                    problems +=
                        "soft limit " + std::to_string(now.rlim_cur) + ", hard " + std::to_string(now.rlim_max) + "\n";
            });
        },
        ::testing::ExitedWithCode(0), "exit status 0");
}

}  // namespace
}  // namespace dialog_test
