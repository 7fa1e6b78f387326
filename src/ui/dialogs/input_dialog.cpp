#include "dialogs/input_dialog.h"

#include <QLineEdit>

namespace bc::ui {

InputDialog::InputDialog(QWidget* parent, const QString& title, const QString& prompt,
                         const QString& initial)
    : PromptDialog(parent, title, QSize(350, 150)) {
    add_heading(prompt, 13, false);
    entry_ = add_entry({}, 0, 280);
    if (!initial.isEmpty()) entry_->setText(initial);
    add_buttons(QStringLiteral("OK"), 80);
}

QString InputDialog::ask(QWidget* parent, const QString& title, const QString& prompt,
                         const QString& initial) {
    InputDialog dialog(parent, title, prompt, initial);
    dialog.exec();
    return dialog.result;
}

void InputDialog::confirm() {
    result = entry_->text();
    accept();
}

}  // namespace bc::ui
