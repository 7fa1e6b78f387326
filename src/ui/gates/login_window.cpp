#include "gates/login_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "auth/admin_password.h"
#include "gates/gate_widgets.h"
#include "store/remembered_password.h"
#include "store/session_manager.h"
#include "store/two_fa_store.h"
#include "util/console.h"
#include "window_icon.h"

namespace bc::ui {
namespace {

constexpr int kEntryWidth = 350;
constexpr int kEntryHeight = 40;

}  // namespace

using gates::gate_button;
using gates::gate_entry;
using gates::gate_label;

LoginWindow::LoginWindow(Clock clock, QWidget* parent)
    : QDialog(parent),
      clock_(clock),
      attempts_(std::move(clock)),
      two_factor_required_(two_fa_secret_exists()) {
    const QString remembered = load_remembered_password();

    setWindowTitle(QStringLiteral("Brindlecove Login"));
    setFixedSize(420, 450);
    set_window_icon(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(
        gates::header_band(QStringLiteral("🔐 Brindlecove Login"), 20, QString(), 20, this));

    auto* body = new QVBoxLayout();
    body->setContentsMargins(30, 14, 30, 18);
    body->setSpacing(4);
    outer->addLayout(body);

    const auto add_field = [&](const QString& caption, gates::Mask mask) {
        body->addWidget(gate_label(caption, 14, true, QStringLiteral("text"), QString(), this), 0,
                        Qt::AlignLeft);
        QLineEdit* entry = gate_entry(mask, 14, QString(), this);
        entry->setFixedSize(kEntryWidth, kEntryHeight);
        body->addWidget(entry, 0, Qt::AlignLeft);
        body->addSpacing(4);
        return entry;
    };
    admin_entry_ = add_field(QStringLiteral("Admin Password:"), gates::Mask::Bullet);
    client_entry_ = add_field(QStringLiteral("Client Password:"), gates::Mask::Bullet);
    if (two_factor_required_) {
        code_entry_ = add_field(QStringLiteral("2FA Code (6 digits):"), gates::Mask::None);
        code_entry_->setPlaceholderText(QStringLiteral("000000"));
    }

    remember_box_ = new QCheckBox(QStringLiteral("Remember admin password"), this);
    remember_box_->setFont(gates::gate_font(12, false));
    remember_box_->setChecked(!remembered.isEmpty());
    body->addWidget(remember_box_, 0, Qt::AlignLeft);

    status_label_ = gate_label(QString(), 12, false, QStringLiteral("danger"), QString(), this);
    status_label_->setWordWrap(true);
    body->addWidget(status_label_);
    body->addStretch(1);

    auto* buttons = new QHBoxLayout();
    login_button_ =
        gate_button(QStringLiteral("Login"), Tone::Primary, 160, 40, 14, true, QString(), this);
    cancel_button_ =
        gate_button(QStringLiteral("Cancel"), Tone::Secondary, 160, 40, 14, false, QString(), this);
    buttons->addWidget(login_button_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_button_);
    body->addLayout(buttons);

    connect(admin_entry_, &QLineEdit::returnPressed, client_entry_,
            [this] { client_entry_->setFocus(Qt::OtherFocusReason); });
    if (code_entry_) {
        connect(client_entry_, &QLineEdit::returnPressed, code_entry_,
                [this] { code_entry_->setFocus(Qt::OtherFocusReason); });
        connect(code_entry_, &QLineEdit::returnPressed, this, &LoginWindow::login);
    } else {
        connect(client_entry_, &QLineEdit::returnPressed, this, &LoginWindow::login);
    }
    connect(login_button_, &QPushButton::clicked, this, &LoginWindow::login);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

    if (!remembered.isEmpty() && verify_admin_password(remembered)) {
        admin_entry_->setText(remembered);
    }
    (remembered.isEmpty() ? admin_entry_ : client_entry_)->setFocus(Qt::OtherFocusReason);
}

void LoginWindow::login() {
    if (result_.authenticated) return;  // already closing
    if (const QString locked = attempts_.lockout_message(); !locked.isEmpty()) {
        status_label_->setText(locked);
        return;
    }
    const QString admin_password = admin_entry_->text();
    const QString client_password = client_entry_->text();
    if (admin_password.isEmpty()) {
        status_label_->setText(QStringLiteral("Admin password is required"));
        return;
    }
    if (client_password.isEmpty()) {
        status_label_->setText(QStringLiteral("Client password is required"));
        return;
    }
    if (!verify_admin_password(admin_password)) {
        status_label_->setText(attempts_.fail(QStringLiteral("Invalid password")));
        admin_entry_->clear();
        return;
    }
    if (two_factor_required_ && !check_code()) return;
    complete(admin_password, client_password);
}

// The 2FA step of a login: false (with its status shown) when it stops here.
bool LoginWindow::check_code() {
    const QString code = code_entry_->text().trimmed();
    if (code.isEmpty()) {
        status_label_->setText(QStringLiteral("2FA code is required"));
        return false;
    }
    if (!TwoFactorStore(clock_).verify_2fa_code(code)) {
        status_label_->setText(attempts_.fail(QStringLiteral("Invalid 2FA code")));
        code_entry_->clear();
        return false;
    }
    return true;
}

void LoginWindow::complete(const QString& admin_password, const QString& client_password) {
    if (Result<QString> session = SessionManager().create_session(false); !session) {
        console_line(QStringLiteral("[Session] Error creating session: %1").arg(session.error()));
        status_label_->setText(QStringLiteral("Error: %1").arg(session.error()));
        return;
    }
    result_ = {true, client_password};
    if (remember_box_->isChecked()) {
        save_remembered_password(admin_password);
    } else {
        clear_remembered_password();
    }
    accept();
}

LoginResult show_login_dialog() {
    if (!password_hash_exists()) {
        console_line("[Auth] No admin password configured - this should not happen");
        return {};
    }
    LoginWindow window;
    gates::centre_on_screen(&window);
    window.exec();
    return window.result_pair();
}

}  // namespace bc::ui
