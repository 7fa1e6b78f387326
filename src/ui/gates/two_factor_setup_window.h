#pragma once
// The 2FA enrolment window: a new secret, shown as a QR code of its otpauth
// key URI and as text, kept only after a code from the authenticator app
// checks out against it.
//
// States: Open -> (valid code, secret file written) Verified, closing
// 1000 ms later -> Closed with success; Open -> (Cancel, close box, Escape)
// Closed without success, nothing written. A wrong code clears the code
// entry and keeps the same secret, so the next code from the app can be
// tried. A secret file that cannot be written is reported on the console
// and the window stays open.

#include <QDialog>
#include <QString>

#include "auth/clock.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace bc::ui {

class TwoFactorSetupWindow : public QDialog {
    Q_OBJECT
  public:
    // clock: the time codes are checked against (empty: the system clock).
    explicit TwoFactorSetupWindow(Clock clock = {}, QWidget* parent = nullptr);

    // Whether a code was verified and the secret file written.
    bool succeeded() const { return succeeded_; }

    QLabel* qr_label() const { return qr_label_; }
    QLineEdit* key_entry() const { return key_entry_; }
    QLineEdit* code_entry() const { return code_entry_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* verify_button() const { return verify_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // "Verify".
    void verify();

  private:
    void show_status(const QString& text, const QString& color_key);

    Clock clock_;
    QString secret_;
    QLabel* qr_label_ = nullptr;
    QLineEdit* key_entry_ = nullptr;
    QLineEdit* code_entry_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* verify_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    bool succeeded_ = false;
};

// Shows the enrolment window with its own event loop, placed by the window
// system; true once a code was verified and the secret file written.
bool setup_2fa();

}  // namespace bc::ui
