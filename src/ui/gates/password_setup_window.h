#pragma once
// The first-run window in which the administrator sets the admin password.
//
// States: Open -> Closed with success (hash written) or without (Cancel,
// close box, Escape). "Set Password" trims both entries, shows the first
// rule the password breaks, or writes the hash and closes; a hash that
// cannot be written shows "Error: {error}" and the window stays open.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace bc::ui {

class PasswordSetupWindow : public QDialog {
    Q_OBJECT
  public:
    explicit PasswordSetupWindow(QWidget* parent = nullptr);

    // Whether a password hash was stored.
    bool succeeded() const { return succeeded_; }

    QLineEdit* password_entry() const { return password_entry_; }
    QLineEdit* confirm_entry() const { return confirm_entry_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* set_button() const { return set_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // "Set Password".
    void set_password();

  private:
    QLineEdit* password_entry_ = nullptr;
    QLineEdit* confirm_entry_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* set_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    bool succeeded_ = false;
};

// Shows the set-up window with its own event loop, centred on the screen;
// true when a password was set and stored.
bool setup_admin_password();

}  // namespace bc::ui
