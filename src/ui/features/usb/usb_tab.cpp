#include "features/usb/usb_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "features/usb/alert_table.h"
#include "features/usb/usb_monitor.h"
#include "theme.h"
#include "util/rearming_timer.h"
#include "widgets/row_list.h"
#include "workspace/workspace.h"

namespace bc::ui {

UsbTab::UsbTab(Workspace& workspace, QWidget* page)
    : Feature(page), workspace_(workspace), monitor_(UsbMonitor::of(workspace)) {
    _setup_usb_tab(page);
}

void UsbTab::shut_down() {
    if (redraw_timer_) redraw_timer_->stop();
}

void UsbTab::_setup_usb_tab(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* header = new QFrame(page);
    header->setObjectName(QStringLiteral("usbHeader"));
    header->setFixedHeight(50);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(15, 0, 15, 0);
    auto* title = new QLabel(QStringLiteral("🚨 USB Security Monitor - All Clients"), header);
    style_label(title, 16, true, QStringLiteral("#FFFFFF"));
    header_row->addWidget(title);
    header_row->addStretch(1);
    usb_stats_label_ = new QLabel(usb::stats_text(0, 0), header);
    style_label(usb_stats_label_, 12, false, QStringLiteral("#FFFFFF"));
    header_row->addWidget(usb_stats_label_);
    layout->addWidget(header);

    auto* strip = new QWidget(page);  // transparent
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(0, 0, 0, 0);
    strip_row->setSpacing(8);
    QPushButton* refresh = make_button(QStringLiteral("🔄 Refresh Now"), Tone::Primary, 0, 0, strip);
    QPushButton* acknowledge =
        make_button(QStringLiteral("✓ Acknowledge All Clients"), Tone::Update, 0, 0, strip);
    for (QPushButton* button : {refresh, acknowledge}) {
        button->setMinimumWidth(button->sizeHint().width() + 20);
        strip_row->addWidget(button);
    }
    strip_row->addStretch(1);
    usb_auto_refresh_label_ = new QLabel(QStringLiteral("⏱️ Auto-refresh: 3s"), strip);
    style_label(usb_auto_refresh_label_, 12, false, QStringLiteral("text_secondary"));
    strip_row->addWidget(usb_auto_refresh_label_);
    layout->addWidget(strip);
    connect(refresh, &QPushButton::clicked, this, &UsbTab::_refresh_usb_alerts_tab);
    connect(acknowledge, &QPushButton::clicked, this, [this] {
        if (monitor_) monitor_->_acknowledge_all_clients_usb();
    });

    usb_frame_ = new RowList(page);  // on "surface"
    usb_frame_->setObjectName(QStringLiteral("usbFrame"));
    layout->addWidget(usb_frame_, 1);

    _start_usb_tab_auto_refresh();
}

void UsbTab::_start_usb_tab_auto_refresh() {
    redraw_timer_ =
        start_rearming_timer(this, usb::kTabRedrawMs, [this] { _refresh_usb_alerts_tab(); });
}

void UsbTab::_refresh_usb_alerts_tab() {
    const usb::AlertStore::List alerts = monitor_
                                             ? monitor_->global_usb_alerts()
                                             : std::make_shared<const std::vector<usb::UsbAlert>>();
    const int clients = static_cast<int>(workspace_.roster().connected().size());
    usb_stats_label_->setText(usb::stats_text(clients, static_cast<int>(alerts->size())));
    usb_frame_->rebuild([&](QWidget* content, QVBoxLayout* rows) {
        if (alerts->empty()) {
            auto* secure = new QLabel(
                QStringLiteral("✅ No unacknowledged USB events - All clients secure"), content);
            secure->setObjectName(
                QStringLiteral("usbSecureLabel"));  // 50 px above and below: theme.cpp
            secure->setAlignment(Qt::AlignCenter);
            style_label(secure, 14, false, QStringLiteral("success"));
            rows->addWidget(secure);
        } else {
            add_alert_table(rows, content, *alerts, usb::Table::Tab);
        }
    });
}

QVBoxLayout* UsbTab::usb_layout() const { return usb_frame_->rows(); }

}  // namespace bc::ui
