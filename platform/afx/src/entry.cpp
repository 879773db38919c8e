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
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "message_pump.h"
#include "window_registry.h"

using namespace afx::detail;

namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void forward_signal(int signal_number)
{
    int saved_errno = errno;
    unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

class SignalRoute {
public:
    SignalRoute()
    {
        if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::perror("afx: signal pipe");
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] { deliver(); });
        struct sigaction action {};
        action.sa_handler = forward_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &previous_int_);
        sigaction(SIGTERM, &action, &previous_term_);
        installed_ = true;
    }

    ~SignalRoute()
    {
        if (installed_) {
            sigaction(SIGINT, &previous_int_, nullptr);
            sigaction(SIGTERM, &previous_term_, nullptr);
        }
        notifier_.reset();
        for (int& fd : g_signal_pipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

private:
    static void deliver()
    {
        unsigned char byte = 0;
        while (::read(g_signal_pipe[0], &byte, 1) == 1) {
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

    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
    bool installed_ = false;
};

// Without a display Qt aborts with a message about platform plugins; say what to do instead.
bool has_display(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

void name_application(const CWinApp& app)
{
    std::string name = afx::version_string("InternalName").value_or("");
    QCoreApplication::setApplicationName(QString::fromStdString(name.empty() ? app.m_pszAppName : name));
    if (const rc::VersionInfo* info = afx::find_version_info())
        QCoreApplication::setApplicationVersion(
            QString::fromStdString(afx::format_version(info->product_version_ms, info->product_version_ls)));
}

}  // namespace

namespace afx {

int run_application(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "afx: the program has no application object (a global object derived from CWinApp)\n");
        return 1;
    }
    int command_line_result = 0;
    if (!app->HandleCommandLine(argc, argv, &command_line_result))
        return command_line_result;
    std::unique_ptr<QApplication> own_application;
    if (!QApplication::instance()) {
        if (!has_display(argc, argv)) {
            std::fprintf(stderr,
                         "%s needs a display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty).\n"
                         "Run it on a desktop, or in a virtual X server: xvfb-run -a %s\n",
                         app->m_pszAppName, argc > 0 ? argv[0] : "the program");
            return 1;
        }
        own_application = std::make_unique<QApplication>(argc, argv);
    }
    name_application(*app);
    ensure_pump();
    int result = 0;
    {
        SignalRoute signal_route;
        if (app->InitInstance()) {
            // Runs while the main window lives; its destruction ends the loop.
            CWnd* main = app->m_pMainWnd;
            if (std::shared_ptr<WindowRecord> record = lookup_attached(main)) {
                QObject::connect(record->widget.data(), &QObject::destroyed, [] { QCoreApplication::exit(0); });
                QApplication::exec();
            }
        }
        result = app->ExitInstance();
    }
    return result;
}

}  // namespace afx
