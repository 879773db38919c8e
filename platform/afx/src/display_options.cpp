// Qt's display settings that the framework chooses before QApplication exists.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "afx/app.h"

namespace afx {
namespace {

constexpr char kNoClientBufferIntegration[] = "none";

QtMessageHandler g_previous_handler = nullptr;
bool g_shared_memory_pixels = false;

// Qt 6.4 reports a client buffer integration it has no plugin for in two warnings. Here that is
// the request itself, so those two alone are not passed on.
void drop_no_integration_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category && qstrcmp(context.category, "qt.qpa.wayland") == 0 &&
        (message.startsWith(QStringLiteral("Failed to load client buffer integration")) ||
         message.startsWith(QStringLiteral("Available client buffer integrations"))))
        return;
    if (g_previous_handler)  // Qt's own handler when none was installed before
        g_previous_handler(type, context, message);
}

}  // namespace

void prefer_shared_memory_pixels()
{
    g_shared_memory_pixels = true;
}

void choose_display_options()
{
    // On X11, Qt's shared-memory backing store asks the server for a round trip before it paints
    // again where its last frame went, so a status line painted every display frame woke the
    // GUI thread and Qt's X event thread once more per frame. A dialog this small gains nothing
    // from shared memory: a text's few pixels are cheaper sent over the connection. A window
    // that repaints most of itself each frame is the other way round: sent over the connection,
    // its pixels fill the socket, and the GUI thread waits for the server to drain it several
    // times a frame. A user's own QT_XCB_NO_MITSHM stands.
    if (!g_shared_memory_pixels && !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArray("1"));
    // On Wayland, Qt loads its EGL client buffer integration for the first window it shows, even
    // one it paints with the CPU into shared memory as it paints every window here: that brought
    // EGL, Mesa and its LLVM-based renderer into every start (86 MiB resident instead of 31), and
    // their unloading at exit left a leak report from an unloaded module. Qt reads the one
    // integration to load from QT_WAYLAND_CLIENT_BUFFER_INTEGRATION, and with a name it has no
    // plugin for it loads none and keeps to shared-memory buffers. A user's own choice stands.
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")) {
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", QByteArray(kNoClientBufferIntegration));
        g_previous_handler = qInstallMessageHandler(drop_no_integration_warnings);
    }
}

}  // namespace afx
