// Destroying a window and its children, on the owner thread.
#include "window_destroy.h"

#include <QEventLoop>

#include "dispatch.h"
#include "message_queue.h"
#include "window_registry.h"

namespace afx::detail {

void destroy_window_tree(WindowRecord& record)
{
    std::shared_ptr<WindowRecord> keep = lookup(&record);
    if (!keep)
        return;
    for (WindowRecord* child : record.dialog.children)
        destroy_window_tree(*child);
    record.dialog.children.clear();

    record.alive = false;
    cancel_messages_for(record);
    if (record.dialog.loop) {
        record.dialog.loop->exit(-1);  // a modal loop whose window is gone has nothing to wait for
        record.dialog.loop = nullptr;
    }

    CWnd* object = unregister(record);
    if (CWinApp* app = AfxGetApp(); app && object && app->m_pMainWnd == object)
        app->m_pMainWnd = nullptr;
    detach(record);
    unlink_stand_in(record);

    if (QWidget* widget = record.widget.data(); widget && widget->isWindow()) {
        widget->hide();
        // Deleting a widget from inside one of its own handlers would pull it from under Qt.
        if (in_dispatch())
            widget->deleteLater();
        else
            delete widget;
    }
    // `keep` holds the record until here; the stand-in dies with it.
}

}  // namespace afx::detail
