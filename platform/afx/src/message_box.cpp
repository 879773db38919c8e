// The modal message box: owner, title, text, an optional line under it, one OK button, no icon.
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <vector>

#include "descriptor_reserve.h"
#include "fail_loudly.h"
#include "message_box.h"
#include "message_pump.h"
#include "afx/title_bar.h"
#include "trace_point.h"
#include "window_registry.h"

namespace afx::detail {
namespace {
// The boxes whose loops run, innermost last; GUI thread only.
std::vector<QPointer<QMessageBox>> g_open_boxes;
}  // namespace

void end_message_boxes()
{
    for (auto it = g_open_boxes.rbegin(); it != g_open_boxes.rend(); ++it)
        if (*it)
            (*it)->done(QMessageBox::Ok);
}

int show_message_box(QWidget* owner, const std::string& text, const std::string& caption, const std::string& detail)
{
    if (!ensure_pump())
        fail_loudly("MessageBox needs the application's QApplication");
    // The box may be what reports that descriptors ran out; it must still be drawn.
    DescriptorLoan loan;
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    if (!detail.empty()) {
        const QString line = QString::fromStdString(detail);
        box.setInformativeText(line);
        // Plain text as well: a device path must never be read as markup. Qt has no setter for
        // this line's format, so its label is found by its text.
        for (QLabel* label : box.findChildren<QLabel*>())
            if (label->text() == line)
                label->setTextFormat(Qt::PlainText);
    }
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    if (draws_own_title_bar()) {
        // Its content moves down by the bar; the box sizes itself from its layout.
        const int top = add_title_bar(box);
        if (QLayout* layout = box.layout()) {
            QMargins margins = layout->contentsMargins();
            margins.setTop(margins.top() + top);
            layout->setContentsMargins(margins);
        }
    }
    g_open_boxes.emplace_back(&box);
    box.exec();  // Esc and the window manager's close also end an OK-only box with OK
    g_open_boxes.erase(std::find(g_open_boxes.begin(), g_open_boxes.end(), QPointer<QMessageBox>(&box)));
    trace_step(TracedStep::MessageBox, [&](TracedFrameworkStep& step) {  // trace point
        step.text = text.c_str();
        step.caption = caption.c_str();
        step.result = IDOK;
    });
    return IDOK;
}

}  // namespace afx::detail

using namespace afx::detail;

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT, LPCTSTR detail)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(this);
    if (record)
        require_owner_thread(*record, "CWnd::MessageBox");
    QWidget* owner = record && record->widget ? record->widget->window() : nullptr;
    return show_message_box(owner, text ? text : "", caption ? caption : "Error", detail ? detail : "");
}
