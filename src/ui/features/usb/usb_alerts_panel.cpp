#include "features/usb/usb_alerts_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "features/usb/alert_table.h"
#include "features/usb/usb_monitor.h"
#include "theme.h"
#include "widgets/layouts.h"

namespace bc::ui {

UsbAlertsPanel::UsbAlertsPanel(UsbMonitor& monitor, QWidget* window)
    : QWidget(window, Qt::Window), monitor_(&monitor) {
    setObjectName(QStringLiteral("usbAlertsPanel"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("🚨 USB Security Alerts - All Clients"));
    resize(kWidth, kHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("usbPanelHeader"));
    header->setFixedHeight(60);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(15, 0, 15, 0);
    auto* title = new QLabel(QStringLiteral("🚨 USB Security Information & Event Monitor (SIEM)"), header);
    style_label(title, 18, true, QStringLiteral("#FFFFFF"));
    header_row->addWidget(title);
    header_row->addStretch(1);
    refresh_ = new QPushButton(QStringLiteral("🔄 Refresh All"), header);
    refresh_->setObjectName(QStringLiteral("usbPanelRefresh"));
    acknowledge_ = new QPushButton(QStringLiteral("✓ Acknowledge All"), header);
    acknowledge_->setObjectName(QStringLiteral("usbPanelAcknowledge"));
    for (QPushButton* button : {refresh_, acknowledge_}) {
        button->setCursor(Qt::PointingHandCursor);
        header_row->addWidget(button);
    }
    layout->addWidget(header);

    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("usbPanelBand"));
    band->setFixedHeight(40);
    auto* band_row = new QHBoxLayout(band);
    band_row->setContentsMargins(15, 0, 15, 0);
    // Written once: the numbers of the moment the panel opened.
    stats_ = new QLabel(usb::panel_stats_text(monitor.connected_count(),
                                              static_cast<int>(monitor.global_usb_alerts()->size())),
                        band);
    style_label(stats_, 12, false, QStringLiteral("text_secondary"));
    band_row->addWidget(stats_);
    band_row->addStretch(1);
    layout->addWidget(band);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("usbPanelList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    auto* content = new QWidget(list_);
    content->setObjectName(QStringLiteral("usbPanelContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    list_layout_ = new QVBoxLayout(content);
    list_layout_->setContentsMargins(10, 10, 10, 10);
    list_->setWidget(content);
    layout->addWidget(list_, 1);

    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (!monitor_) return;
        monitor_->_poll_all_clients_usb();
        refill_later();
    });
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        if (!monitor_) return;
        monitor_->acknowledge_all_now();
        refill_later();
    });
    refill();
}

void UsbAlertsPanel::refill_later() {
    // Dropped with the panel when it is closed first.
    QTimer::singleShot(usb::kPanelRefillMs, this, &UsbAlertsPanel::refill);
}

void UsbAlertsPanel::refill() {
    clear_layout(list_layout_);
    QWidget* content = list_->widget();
    const usb::AlertStore::List alerts =
        monitor_ ? monitor_->global_usb_alerts() : std::make_shared<const std::vector<usb::UsbAlert>>();
    if (alerts->empty()) {
        auto* secure = new QLabel(QStringLiteral("✅ No unacknowledged USB events across all clients"),
                                  content);
        secure->setAlignment(Qt::AlignCenter);
        style_label(secure, 14, false, QStringLiteral("success"));
        list_layout_->addWidget(secure);
    } else {
        add_alert_table(list_layout_, content, *alerts, usb::Table::Panel);
    }
    list_layout_->addStretch(1);
}

}  // namespace bc::ui
