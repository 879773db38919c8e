// The program entry: the command line, QApplication, the application's names, signals, InitInstance, exit.
//
// SIGINT, SIGTERM and SIGHUP mean what the window manager's close means, in every state: open
// message boxes are closed as with their OK, then the main window is closed. A signal handler
// may do almost nothing, so it writes one byte into a pipe; a QSocketNotifier reads it on the
// GUI thread (in whichever modal loop runs), where the close is handed on.
#include <QApplication>
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "descriptor_reserve.h"
#include "message_box.h"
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
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &action, &previous_[i]);
        installed_ = true;
    }

    ~SignalRoute()
    {
        if (installed_) {
            for (std::size_t i = 0; i < kSignals.size(); ++i)
                sigaction(kSignals[i], &previous_[i], nullptr);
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
                // A box's loop runs inside a handler of the main window, which can end only
                // once the box has returned.
                end_message_boxes();
                main->SendMessage(WM_CLOSE, 0, 0);
            } else {
                // Nothing to close: end the way the signal would have ended us.
                std::signal(byte, SIG_DFL);
                std::raise(byte);
            }
        }
    }

    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, kSignals.size()> previous_{};
    bool installed_ = false;
};

struct ReserveHeld {
    ReserveHeld() { hold_descriptor_reserve(); }
    ~ReserveHeld() { drop_descriptor_reserve(); }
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
    raise_descriptor_limit();
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "afx: the program has no application object (a global object derived from CWinApp)\n");
        return 1;
    }
    int command_line_result = 0;
    if (!app->HandleCommandLine(argc, argv, &command_line_result))
        return command_line_result;
    // A window lives as long as the user wants it, not as long as the reader of its output
    // does: a write to a pipe nobody reads fails with EPIPE instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<QApplication> own_application;
    if (!QApplication::instance()) {
        if (!has_display(argc, argv)) {
            std::fprintf(stderr,
                         "%s needs a display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty).\n"
                         "Run it on a desktop, or in a virtual X server: xvfb-run -a %s\n",
                         app->m_pszAppName, argc > 0 ? argv[0] : "the program");
            return 1;
        }
        // Qt's start-up has no way back from a descriptor it cannot open: it aborts, or maps a
        // window it never draws. Say so while it can still be said.
        if (const int free = free_descriptors(); free < descriptors_needed()) {
            std::fprintf(stderr,
                         "%s: too few file descriptors to open its window: %d free, %d needed.\n"
                         "Raise the limit (ulimit -n, now %d) to at least %d in the shell that starts it.\n",
                         app->m_pszAppName, free, descriptors_needed(), descriptor_limit(),
                         descriptor_limit() - free + descriptors_needed());
            return 1;
        }
        choose_display_options();
        own_application = std::make_unique<QApplication>(argc, argv);
    }
    name_application(*app);
    ensure_pump();
    int result = 0;
    {
        SignalRoute signal_route;
        ReserveHeld reserve;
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
