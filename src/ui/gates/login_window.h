#pragma once
// The login window: admin password, client password and, once 2FA is
// enrolled, a 6-digit code.
//
// States: Open (count 0) -> after each failure Open with fewer attempts
// remaining, or Locked until the lockout end -> Open again when the time has
// passed (any further failure locks at once) -> Closed, by success
// (authenticated) or by Cancel, the close box or Escape (not authenticated).
//
// A success writes a login session, hands the client password back in
// result_pair() (start-up gives it to the agent transport it makes) and
// remembers or forgets the admin password as the check box says. When the
// session cannot be written, none of that happens and the window stays open.

#include <QDialog>
#include <QString>

#include "auth/clock.h"
#include "gates/login_attempts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bc::ui {

struct LoginResult {
    bool authenticated = false;
    QString client_password;  // empty unless authenticated
};

class LoginWindow : public QDialog {
    Q_OBJECT
  public:
    // clock: the time of the lockout and of the 2FA check (empty: the
    // system clock). Loads the remembered password, which may take a check
    // of it against the stored hash.
    explicit LoginWindow(Clock clock = {}, QWidget* parent = nullptr);

    const LoginResult& result_pair() const { return result_; }
    bool two_factor_required() const { return two_factor_required_; }
    const LoginAttempts& attempts() const { return attempts_; }

    QLineEdit* admin_entry() const { return admin_entry_; }
    QLineEdit* client_entry() const { return client_entry_; }
    QLineEdit* code_entry() const { return code_entry_; }  // null without 2FA
    QCheckBox* remember_box() const { return remember_box_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* login_button() const { return login_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // "Login" (the button and Return alike).
    void login();

  private:
    bool check_code();
    void complete(const QString& admin_password, const QString& client_password);

    Clock clock_;
    LoginAttempts attempts_;
    bool two_factor_required_ = false;
    LoginResult result_;
    QLineEdit* admin_entry_ = nullptr;
    QLineEdit* client_entry_ = nullptr;
    QLineEdit* code_entry_ = nullptr;
    QCheckBox* remember_box_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* login_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

// Shows the login window with its own event loop, centred on the screen.
// Without a password hash file there is no window: it prints
// "[Auth] No admin password configured - this should not happen" and
// returns not authenticated.
LoginResult show_login_dialog();

}  // namespace bc::ui
