#pragma once
// UsbTab "🚨 USB Alerts": the fleet list of USB events as a table.
//
// A red header band with the count line, a strip with "🔄 Refresh Now"
// (redraws from the last cycle's list, asks no agent) and
// "✓ Acknowledge All Clients", and the table. The tab draws at once and
// then every 3000 ms for the window's life, whether or not it is on show.
// The list itself comes from the window's UsbMonitor.

#include <QPointer>
#include <QTimer>

#include "features/feature.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace bc::ui {

class RowList;
class UsbMonitor;
class Workspace;

class UsbTab : public Feature {
    Q_OBJECT
  public:
    UsbTab(Workspace& workspace, QWidget* page);

    // Stops the redraws.
    void shut_down() override;

    void _refresh_usb_alerts_tab();
    void _start_usb_tab_auto_refresh();

    QLabel* usb_stats_label() const { return usb_stats_label_; }
    QLabel* usb_auto_refresh_label() const { return usb_auto_refresh_label_; }
    RowList* usb_frame() const { return usb_frame_; }
    // The rows on show (the layout of the frame's current page).
    QVBoxLayout* usb_layout() const;
    QTimer* redraw_timer() const { return redraw_timer_; }

  private:
    void _setup_usb_tab(QWidget* page);

    Workspace& workspace_;
    QPointer<UsbMonitor> monitor_;
    QLabel* usb_stats_label_ = nullptr;
    QLabel* usb_auto_refresh_label_ = nullptr;
    RowList* usb_frame_ = nullptr;
    QPointer<QTimer> redraw_timer_;
};

}  // namespace bc::ui
