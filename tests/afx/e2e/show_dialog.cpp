// Shows one dialog template modally in a real X server, for the end-to-end check: prints
// "layout ok" when every control sits at its template rectangle (else the differences),
// "ready" after the first paint, and the end code when the dialog ends.
//   usage: <program> <template id> [status control id] [status text]
#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "afx/afx.h"
#include "afx/testing.h"
#include "dialog_template.h"

namespace {

// A modal dialog that can put a text into one of its controls before it appears and that reports
// its first paint once. OnInitDialog does the first during creation, and OnPaint, reached through
// the message map, does the second.
class ShownDialog : public CDialog {
public:
    explicit ShownDialog(UINT id) : CDialog(id) {}
    // Both fields must be set before DoModal, as OnInitDialog reads them just once. If no control
    // has this id, the text is not used.
    int statusId = 0;
    std::string statusText;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        if (CWnd* status = GetDlgItem(statusId))
            status->SetWindowText(statusText.c_str());
        return TRUE;
    }
    void OnPaint()
    {
        CDialog::OnPaint();
        // A window is painted many times, but whoever reads the output should see "ready" once.
        if (!m_reported) {
            m_reported = true;
            // The zero timer fires from the event loop, after this paint handler has returned, and
            // so "ready" is not printed in the middle of painting.
            QTimer::singleShot(0, [] {
                std::printf("ready\n");
                // Output into a pipe is buffered in blocks, so a reader waiting for this line
                // would not see it before the program ends.
                std::fflush(stdout);
            });
        }
    }
    DECLARE_MESSAGE_MAP()

private:
    bool m_reported = false;
};

BEGIN_MESSAGE_MAP(ShownDialog, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CheckLayout(ShownDialog& dialog, const rc::DialogTemplate& t)
{
    using afx::detail::mul_div;
    QWidget* window = afx::testing::widget_of(dialog);
    // Works out font and base units from the template again, so that the window is measured
    // against the template and not against itself.
    afx::testing::BaseUnits base = afx::testing::dialog_base_units(afx::testing::dialog_font(t));
    std::printf("base units %d x %d, client %d x %d\n", base.x, base.y, window->width(), window->height());
    int mismatches = 0;
    if (window->size() != QSize(mul_div(t.cx, base.x, 4), mul_div(t.cy, base.y, 8))) {
        std::printf("client size differs from the template\n");
        ++mismatches;
    }
    for (std::size_t i = 0; i < t.item_count; ++i) {
        const rc::DialogItem& item = t.items[i];
        QWidget* widget = afx::testing::widget_of(*dialog.GetDlgItem(static_cast<int>(item.id)));
        QRect expected(mul_div(item.x, base.x, 4), mul_div(item.y, base.y, 8), mul_div(item.cx, base.x, 4),
                       mul_div(item.cy, base.y, 8));
        if (qobject_cast<QComboBox*>(widget))
            expected.setHeight(widget->sizeHint().height());  // the rest of the height is the dropped list
        QRect actual = widget->geometry();
        // An item may have no text, and printf must not get a null pointer for %s.
        std::printf("control %u \"%s\" at %d,%d %dx%d\n", item.id, item.text ? item.text : "", actual.x(), actual.y(),
                    actual.width(), actual.height());
        if (actual != expected) {
            std::printf("  expected %d,%d %dx%d\n", expected.x(), expected.y(), expected.width(), expected.height());
            ++mismatches;
        }
    }
    std::printf(mismatches == 0 ? "layout ok\n" : "layout differs\n");
    std::fflush(stdout);
}

class ShowApp : public CWinApp {
public:
    // Returns FALSE on every path. In MFC this ends the program without entering the main message
    // loop, which is right here because DoModal runs a loop of its own.
    BOOL InitInstance() override
    {
        QStringList args = QCoreApplication::arguments();
        // The first argument is the program's name, so a template id means at least two.
        if (args.size() < 2) {
            std::fprintf(stderr, "usage: %s <template id> [status id] [status text]\n", m_pszAppName);
            return FALSE;
        }
        UINT id = args[1].toUInt();
        const rc::DialogTemplate* t = afx::find_dialog_template(id);
        if (!t) {
            std::fprintf(stderr, "no dialog template %u\n", id);
            return FALSE;
        }
        ShownDialog dialog(id);
        // Id and text count only as a pair: an id without a text leaves the control as the
        // template has it.
        if (args.size() >= 4) {
            dialog.statusId = args[2].toInt();
            dialog.statusText = args[3].toStdString();
        }
        m_pMainWnd = &dialog;
        // Queued before DoModal but run by its loop, when the window and its controls exist. The
        // captured references hold because DoModal keeps this function from returning meanwhile.
        QTimer::singleShot(0, [&] { CheckLayout(dialog, *t); });
        INT_PTR result = dialog.DoModal();
        // The width of INT_PTR depends on the platform, so the cast makes it match %ld.
        std::printf("ended with %ld\n", static_cast<long>(result));
        return FALSE;
    }
};

// As usual in MFC, the program defines one global application object, and the framework calls its
// InitInstance.
ShowApp theApp;

}  // namespace
