#pragma once
// PasswordDialog: asks for a password; the entry shows every character as
// "•". Confirming ("OK" or Return) returns the text exactly as typed,
// possibly empty, which callers handle like a cancel.

#include <QString>

#include "dialogs/prompt_dialog.h"

namespace bc::ui {

class PasswordDialog : public PromptDialog {
    Q_OBJECT
  public:
    explicit PasswordDialog(QWidget* parent,
                            const QString& title = QStringLiteral("Enter Password"));

    // Opens the dialog over parent, waits until it has closed and returns
    // its result.
    static QString ask(QWidget* parent, const QString& title = QStringLiteral("Enter Password"));

    // Empty until the user confirms.
    QString result;

    QLineEdit* entry() const { return entry_; }

  protected:
    void confirm() override;

  private:
    QLineEdit* entry_ = nullptr;
};

}  // namespace bc::ui
