#include "features/usb/usb_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "theme.h"
#include "util/printable.h"

namespace bc::ui {
namespace {

QLabel* white_line(const QString& text, int size, bool bold, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    style_label(label, size, bold, QStringLiteral("#FFFFFF"));
    return label;
}

}  // namespace

QPoint UsbPopup::position_for(const QRect& window) {
    return {window.x() + window.width() - (kWidth + 20), window.y() + 50};
}

UsbPopup::UsbPopup(QWidget* window, int count, const std::optional<usb::UsbAlert>& latest_event)
    : QWidget(window, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("usbPopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(QStringLiteral("USB Alert"));
    setFixedSize(kWidth, kHeight);
    if (window) move(position_for(window->geometry()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 10, 15, 10);
    layout->setSpacing(4);
    heading_ = white_line(usb::popup_heading(count), 16, true, this);
    layout->addWidget(heading_);
    if (latest_event) {
        client_line_ =
            white_line(printable(usb::popup_client_line(*latest_event)), 12, false, this);
        device_line_ =
            white_line(printable(usb::popup_device_line(*latest_event)), 12, false, this);
        layout->addWidget(client_line_);
        layout->addWidget(device_line_);
    }
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    view_ = new QPushButton(QStringLiteral("View Alerts"), this);
    view_->setObjectName(QStringLiteral("usbViewAlerts"));
    dismiss_ = new QPushButton(QStringLiteral("Dismiss"), this);
    dismiss_->setObjectName(QStringLiteral("usbDismiss"));
    for (QPushButton* button : {view_, dismiss_}) button->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(view_);
    buttons->addStretch(1);
    buttons->addWidget(dismiss_);
    layout->addLayout(buttons);

    connect(view_, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT view_alerts_requested();
    });
    connect(dismiss_, &QPushButton::clicked, this, &QWidget::close);
    lifetime_ = new QTimer(this);
    lifetime_->setSingleShot(true);
    lifetime_->setInterval(usb::kPopupLifetimeMs);
    connect(lifetime_, &QTimer::timeout, this, &QWidget::close);
    lifetime_->start();
}

}  // namespace bc::ui
