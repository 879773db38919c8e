// Qt's display settings that the framework chooses before QApplication exists.
#include <QByteArray>
#include <QtGlobal>

#include "afx/app.h"

namespace afx {

void choose_display_options()
{
    // On X11, Qt's shared-memory backing store asks the server for a round trip before it paints
    // again where its last frame went, so a status line painted every display frame woke the
    // GUI thread and Qt's X event thread once more per frame. A dialog this small gains nothing
    // from shared memory: a text's few pixels are cheaper sent over the connection. A user's own
    // QT_XCB_NO_MITSHM stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArray("1"));
}

}  // namespace afx
