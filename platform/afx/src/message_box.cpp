// The modal message box: owner, title, text, one OK button, no icon.
#include <QMessageBox>

#include "internal.h"

namespace afx::detail {

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption) {
    if (!EnsurePump())
        FailLoudly("MessageBox needs the application's QApplication");
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();  // Esc and the window manager's close also end an OK-only box with OK
    return IDOK;
}

}  // namespace afx::detail
