// Prints what a stream of status texts from a worker thread costs: texts per second through
// the cross-thread SetWindowText, and how many repaints of the status line they caused.
// A figure, not a test: nothing here passes or fails on time.
//   usage: afx_status_line_bench [texts]   (default 20000; offscreen unless QT_QPA_PLATFORM is set)
#include <QApplication>
#include <QWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_resources.h"
#include "afx/afx.h"
#include "afx/testing.h"

namespace {

class BenchDialog : public CDialog {
public:
    BenchDialog() : CDialog(afx_test::kMainDialog) {}
    CStatic status;

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, afx_test::kStatusId, status); }
};

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    afx::choose_display_options();  // as the program does
    QApplication application(argc, argv);
    const int texts = argc > 1 ? std::atoi(argv[1]) : 20000;

    BenchDialog dialog;
    if (!dialog.Create())
        return 1;
    QWidget* label = afx::testing::widget_of(dialog.status);
    QApplication::processEvents();
    // Every paint of its text, through Qt's repaint or straight to the display.
    int paints = 0;
    afx::testing::TextDrawWatcher counter([&](QWidget& drawn) { paints += &drawn == label; });

    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        char buffer[256];
        for (int i = 0; i < texts; ++i) {
            std::snprintf(buffer, sizeof buffer, "InChar = %x", static_cast<unsigned>(i & 0xFF));
            dialog.status.SetWindowText(buffer);
        }
        done = true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done)
            application.quit();
    });
    poll.start(1);
    application.exec();
    worker.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Let the last coalesced repaint land before counting.
    QTimer::singleShot(50, &application, &QApplication::quit);
    application.exec();

    std::printf("status texts from a worker thread: %d in %.3f s = %.0f texts/s, %.1f us per text\n", texts, seconds,
                texts / seconds, seconds * 1e6 / texts);
    std::printf("status line repaints: %d (%.1f per second of streaming; one per text would be %d)\n", paints,
                paints / seconds, texts);
    return 0;
}
