#include "gates/password_setup_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "auth/admin_password.h"
#include "gates/gate_widgets.h"
#include "window_icon.h"

namespace bc::ui {
namespace {

const QString kFamily = QStringLiteral("Segoe UI");

}  // namespace

using gates::gate_button;
using gates::gate_entry;
using gates::gate_label;

PasswordSetupWindow::PasswordSetupWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Admin Password Setup"));
    setFixedSize(420, 420);
    set_window_icon(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(
        gates::header_band(QStringLiteral("Set Admin Password"), 20, kFamily, 20, this));

    auto* body = new QVBoxLayout();
    body->setContentsMargins(30, 16, 30, 20);
    body->setSpacing(6);
    outer->addLayout(body);

    body->addWidget(gate_label(QStringLiteral("Create a password for the admin panel."), 13, false,
                               QStringLiteral("text"), kFamily, this));
    body->addSpacing(8);

    body->addWidget(
        gate_label(QStringLiteral("Password:"), 12, false, QStringLiteral("text"), kFamily, this),
        0, Qt::AlignLeft);
    password_entry_ = gate_entry(gates::Mask::Asterisk, 13, kFamily, this);
    password_entry_->setFixedHeight(35);
    body->addWidget(password_entry_);
    body->addSpacing(4);

    body->addWidget(gate_label(QStringLiteral("Confirm Password:"), 12, false,
                               QStringLiteral("text"), kFamily, this),
                    0, Qt::AlignLeft);
    confirm_entry_ = gate_entry(gates::Mask::Asterisk, 13, kFamily, this);
    confirm_entry_->setFixedHeight(35);
    body->addWidget(confirm_entry_);

    status_label_ = gate_label(QString(), 11, false, QStringLiteral("danger"), kFamily, this);
    status_label_->setWordWrap(true);
    body->addWidget(status_label_);
    body->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    set_button_ =
        gate_button(QStringLiteral("Set Password"), Tone::Primary, 0, 38, 13, true, kFamily, this);
    cancel_button_ =
        gate_button(QStringLiteral("Cancel"), Tone::Secondary, 0, 38, 13, false, kFamily, this);
    buttons->addWidget(set_button_, 1);
    buttons->addWidget(cancel_button_, 1);
    body->addLayout(buttons);

    connect(password_entry_, &QLineEdit::returnPressed, confirm_entry_,
            [this] { confirm_entry_->setFocus(Qt::OtherFocusReason); });
    connect(confirm_entry_, &QLineEdit::returnPressed, this, &PasswordSetupWindow::set_password);
    connect(set_button_, &QPushButton::clicked, this, &PasswordSetupWindow::set_password);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

    password_entry_->setFocus(Qt::OtherFocusReason);
}

void PasswordSetupWindow::set_password() {
    if (succeeded_) return;
    const QString password = password_entry_->text().trimmed();
    const QString confirm = confirm_entry_->text().trimmed();
    if (const QString problem = admin_password_problem(password, confirm); !problem.isEmpty()) {
        status_label_->setText(problem);
        return;
    }
    if (Result<void> stored = set_admin_password(password); !stored) {
        status_label_->setText(QStringLiteral("Error: %1").arg(stored.error()));
        return;
    }
    succeeded_ = true;
    accept();
}

bool setup_admin_password() {
    PasswordSetupWindow window;
    window.adjustSize();
    gates::centre_on_screen(&window);
    window.exec();
    return window.succeeded();
}

}  // namespace bc::ui
