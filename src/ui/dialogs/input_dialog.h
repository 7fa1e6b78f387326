#pragma once
// InputDialog: asks for one line of text under a prompt, optionally starting
// from an initial text. Confirming ("OK" or Return) returns the text exactly
// as typed, possibly empty, which callers handle like a cancel.

#include <QString>

#include "dialogs/prompt_dialog.h"

namespace bc::ui {

class InputDialog : public PromptDialog {
    Q_OBJECT
  public:
    InputDialog(QWidget* parent, const QString& title, const QString& prompt,
                const QString& initial = {});

    // Opens the dialog over parent, waits until it has closed and returns
    // its result.
    static QString ask(QWidget* parent, const QString& title, const QString& prompt,
                       const QString& initial = {});

    // Empty until the user confirms.
    QString result;

    QLineEdit* entry() const { return entry_; }

  protected:
    void confirm() override;

  private:
    QLineEdit* entry_ = nullptr;
};

}  // namespace bc::ui
