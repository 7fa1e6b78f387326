#include "features/usb/usb_alerts_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "features/usb/alert_table.h"
#include "features/usb/usb_monitor.h"
#include "theme.h"
#include "widgets/row_list.h"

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
    auto* title =
        new QLabel(QStringLiteral("🚨 USB Security Information & Event Monitor (SIEM)"), header);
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
    stats_ =
        new QLabel(usb::panel_stats_text(monitor.connected_count(),
                                         static_cast<int>(monitor.global_usb_alerts()->size())),
                   band);
    style_label(stats_, 12, false, QStringLiteral("text_secondary"));
    band_row->addWidget(stats_);
    band_row->addStretch(1);
    layout->addWidget(band);

    list_ = new RowList(this);  // on "background": theme.cpp
    list_->setObjectName(QStringLiteral("usbPanelList"));
    // The list's content was styled as the list was made; style it again
    // under the list's name.
    list_->widget()->style()->unpolish(list_->widget());
    list_->widget()->style()->polish(list_->widget());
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
    const usb::AlertStore::List alerts = monitor_
                                             ? monitor_->global_usb_alerts()
                                             : std::make_shared<const std::vector<usb::UsbAlert>>();
    list_->rebuild([&](QWidget* content, QVBoxLayout* rows) {
        if (alerts->empty()) {
            auto* secure = new QLabel(
                QStringLiteral("✅ No unacknowledged USB events across all clients"), content);
            secure->setAlignment(Qt::AlignCenter);
            style_label(secure, 14, false, QStringLiteral("success"));
            rows->addWidget(secure);
        } else {
            add_alert_table(rows, content, *alerts, usb::Table::Panel);
        }
    });
}

QScrollArea* UsbAlertsPanel::list_frame() const { return list_; }

QVBoxLayout* UsbAlertsPanel::list_layout() const { return list_->rows(); }

}  // namespace bc::ui
