// The program entry: the command line, QApplication, the application's names, signals, InitInstance, exit.
//
// SIGINT and SIGTERM mean what the window manager's close means. A signal handler may do
// almost nothing, so it writes one byte into a pipe; a QSocketNotifier reads it on the GUI
// thread, where the close is handed to the main window.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

using namespace afx::detail;

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void ForwardSignal(int signalNumber) {
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

class SignalRoute {
public:
    SignalRoute() {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::perror("afx: signal pipe");
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] { Deliver(); });
        struct sigaction action {};
        action.sa_handler = ForwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
        m_installed = true;
    }

    ~SignalRoute() {
        if (m_installed) {
            sigaction(SIGINT, &m_previousInt, nullptr);
            sigaction(SIGTERM, &m_previousTerm, nullptr);
        }
        m_notifier.reset();
        for (int& fd : g_signalPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

private:
    static void Deliver() {
        unsigned char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) == 1) {
            CWinApp* app = AfxGetApp();
            CWnd* main = app ? app->m_pMainWnd : nullptr;
            if (main && main->GetSafeHwnd()) {
                main->SendMessage(WM_CLOSE, 0, 0);
            } else {
                // Nothing to close: end the way the signal would have ended us.
                std::signal(byte, SIG_DFL);
                std::raise(byte);
            }
        }
    }

    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
    bool m_installed = false;
};

// Without a display Qt aborts with a message about platform plugins; say what to do instead.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

void NameApplication(const CWinApp& app) {
    std::string name = afx::VersionString("InternalName").value_or("");
    QCoreApplication::setApplicationName(QString::fromStdString(name.empty() ? app.m_pszAppName : name));
    if (const rc::VersionInfo* info = afx::FindVersionInfo())
        QCoreApplication::setApplicationVersion(
            QString::fromStdString(afx::FormatVersion(info->productVersionMS, info->productVersionLS)));
}

}  // namespace

namespace afx {

int RunApplication(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "afx: the program has no application object (a global object derived from CWinApp)\n");
        return 1;
    }
    int commandLineResult = 0;
    if (!app->HandleCommandLine(argc, argv, &commandLineResult))
        return commandLineResult;
    std::unique_ptr<QApplication> ownApplication;
    if (!QApplication::instance()) {
        if (!HasDisplay()) {
            std::fprintf(stderr,
                         "%s needs a display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty).\n"
                         "Run it on a desktop, or in a virtual X server: xvfb-run -a %s\n",
                         app->m_pszAppName, argc > 0 ? argv[0] : "the program");
            return 1;
        }
        ownApplication = std::make_unique<QApplication>(argc, argv);
    }
    NameApplication(*app);
    EnsurePump();
    int result = 0;
    {
        SignalRoute signalRoute;
        if (app->InitInstance()) {
            // Runs while the main window lives; its destruction ends the loop.
            CWnd* main = app->m_pMainWnd;
            if (std::shared_ptr<WindowRecord> record = LookupAttached(main)) {
                QObject::connect(record->widget.data(), &QObject::destroyed, [] { QCoreApplication::exit(0); });
                QApplication::exec();
            }
        }
        result = app->ExitInstance();
    }
    return result;
}

}  // namespace afx
