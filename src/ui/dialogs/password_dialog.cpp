#include "dialogs/password_dialog.h"

#include <QLineEdit>

namespace bc::ui {

PasswordDialog::PasswordDialog(QWidget* parent, const QString& title)
    : PromptDialog(parent, title, QSize(320, 150)) {
    // Named before the entry exists: the entry takes its mask character
    // ("•", from the style sheet) when it is created.
    setObjectName(QStringLiteral("passwordPrompt"));
    add_heading(QStringLiteral("🔐 ") + title, 14, true);
    entry_ = add_entry({}, 0, 220);
    entry_->setEchoMode(QLineEdit::Password);
    entry_->setPlaceholderText(QStringLiteral("Password"));
    add_buttons(QStringLiteral("OK"), 80);
}

QString PasswordDialog::ask(QWidget* parent, const QString& title) {
    PasswordDialog dialog(parent, title);
    dialog.exec();
    return dialog.result;
}

void PasswordDialog::confirm() {
    result = entry_->text();
    accept();
}

}  // namespace bc::ui
