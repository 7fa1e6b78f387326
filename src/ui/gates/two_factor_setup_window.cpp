#include "gates/two_factor_setup_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdint>

#include "auth/qr_code.h"
#include "auth/totp.h"
#include "gates/gate_widgets.h"
#include "store/two_fa_store.h"
#include "util/console.h"
#include "window_icon.h"

namespace bc::ui {
namespace {

constexpr int kCloseDelayMs = 1000;

}  // namespace

using gates::gate_button;
using gates::gate_entry;
using gates::gate_label;

TwoFactorSetupWindow::TwoFactorSetupWindow(Clock clock, QWidget* parent)
    : QDialog(parent), clock_(std::move(clock)), secret_(generate_base32_secret()) {
    setWindowTitle(QStringLiteral("2FA Setup Required"));
    setFixedSize(500, 700);
    set_window_icon(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(gates::header_band(QStringLiteral("🔐 Two-Factor Authentication Setup"), 20,
                                        QString(), 20, this));

    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 16, 20, 20);
    body->setSpacing(8);
    outer->addLayout(body);

    QLabel* intro = gate_label(QStringLiteral("Scan this QR code with your authenticator app\n"
                                              "(Google Authenticator, Authy, Microsoft "
                                              "Authenticator, etc.)"),
                               13, false, QStringLiteral("text"), QString(), this);
    intro->setAlignment(Qt::AlignCenter);
    intro->setWordWrap(true);
    intro->setFixedWidth(450);
    body->addWidget(intro, 0, Qt::AlignHCenter);

    qr_label_ = new QLabel(this);
    qr_label_->setObjectName(QStringLiteral("qrImage"));
    qr_label_->setAlignment(Qt::AlignCenter);
    if (Result<QByteArray> png = qr_png(totp_key_uri(secret_)); png) {
        QPixmap image;
        image.loadFromData(png.value(), "PNG");
        qr_label_->setPixmap(image);
    } else {
        console_line(QStringLiteral("[2FA] Error making the QR code: %1").arg(png.error()));
    }
    body->addWidget(qr_label_, 0, Qt::AlignHCenter);

    auto* key_frame = new QFrame(this);
    key_frame->setObjectName(QStringLiteral("manualKeyFrame"));
    auto* key_layout = new QVBoxLayout(key_frame);
    key_layout->setContentsMargins(10, 10, 10, 10);
    key_layout->setSpacing(6);
    key_layout->addWidget(gate_label(QStringLiteral("Manual Entry Key:"), 12, true,
                                     QStringLiteral("#FFFFFF"), QString(), key_frame),
                          0, Qt::AlignHCenter);
    key_entry_ = gate_entry(gates::Mask::None, 14, QStringLiteral("Courier New"), key_frame);
    key_entry_->setFixedWidth(400);
    key_entry_->setAlignment(Qt::AlignCenter);
    key_entry_->setText(secret_);
    key_entry_->setReadOnly(true);
    key_layout->addWidget(key_entry_, 0, Qt::AlignHCenter);
    body->addWidget(key_frame);

    body->addWidget(gate_label(QStringLiteral("Enter the 6-digit code from your app to verify:"),
                               13, true, QStringLiteral("text"), QString(), this),
                    0, Qt::AlignHCenter);

    code_entry_ = gate_entry(gates::Mask::None, 18, QString(), this);
    code_entry_->setFixedSize(200, 40);
    code_entry_->setAlignment(Qt::AlignCenter);
    code_entry_->setPlaceholderText(QStringLiteral("000000"));
    body->addWidget(code_entry_, 0, Qt::AlignHCenter);

    status_label_ = gate_label(QString(), 12, false, QStringLiteral("danger"), QString(), this);
    status_label_->setAlignment(Qt::AlignCenter);
    body->addWidget(status_label_);
    body->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(30, 0, 30, 0);  // 50 px from the window's edges
    verify_button_ =
        gate_button(QStringLiteral("Verify"), Tone::Primary, 160, 40, 14, true, QString(), this);
    cancel_button_ =
        gate_button(QStringLiteral("Cancel"), Tone::Secondary, 160, 40, 14, false, QString(), this);
    buttons->addWidget(verify_button_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_button_);
    body->addLayout(buttons);

    connect(code_entry_, &QLineEdit::returnPressed, this, &TwoFactorSetupWindow::verify);
    connect(verify_button_, &QPushButton::clicked, this, &TwoFactorSetupWindow::verify);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

    code_entry_->setFocus(Qt::OtherFocusReason);
}

void TwoFactorSetupWindow::show_status(const QString& text, const QString& color_key) {
    status_label_->setText(text);
    style_label(status_label_, 12, false, color_key);
}

void TwoFactorSetupWindow::verify() {
    if (succeeded_) return;  // already closing
    const QString code = code_entry_->text().trimmed();
    if (code.size() != TOTP_DIGITS) {
        show_status(QStringLiteral("Please enter a 6-digit code"), QStringLiteral("danger"));
        return;
    }
    const auto unix_time = static_cast<std::int64_t>(std::floor(now(clock_)));
    if (!totp_verify(secret_, code, unix_time, TOTP_WINDOW)) {
        show_status(QStringLiteral("✗ Invalid code. Please try again."), QStringLiteral("danger"));
        code_entry_->clear();
        return;
    }
    if (Result<void> saved = save_2fa_secret(secret_); !saved) {
        console_line(QStringLiteral("[2FA] Error saving secret: %1").arg(saved.error()));
        show_status(QStringLiteral("Error: %1").arg(saved.error()), QStringLiteral("danger"));
        return;
    }
    succeeded_ = true;
    show_status(QStringLiteral("✓ Verified! Starting admin panel..."), QStringLiteral("success"));
    QTimer::singleShot(kCloseDelayMs, this, &QDialog::accept);
}

bool setup_2fa() {
    TwoFactorSetupWindow window;
    window.exec();
    return window.succeeded();
}

}  // namespace bc::ui
