#pragma once
// UsbMonitor: watches every connected client for USB device events.
//
// The polling thread (started once, as the window's USB polling) runs a
// poll cycle over a copy of the connected clients, then sleeps 3 s, for the
// window's whole life. Each cycle replaces the fleet list whole
// (global_usb_alerts()), gives each client's controller its own alerts,
// and, when it found any, raises the pop-up, at most once every 30 s by the
// wall clock. The pop-up's "View Alerts" opens an alerts panel; the tab
// "🚨 USB Alerts" (UsbTab) draws the fleet list.
//
// Cycles also run on a worker per "✓ Acknowledge All Clients" and on the UI
// thread for the panels' buttons; they may overlap, and the last swap wins.
//
// Ending: when the window goes, the thread is told to stop (it ends within
// the one request in flight) and the monitor waits for it; workers hold
// only shared_ptrs, and the roster handle they read is detached first, so
// nothing touches the window after it is gone.

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/feature.h"
#include "usb/usb_poller.h"

class QWidget;

namespace bc::ui {

class UsbAlertsPanel;
class UsbPopup;
class Workspace;

class UsbMonitor : public Feature {
    Q_OBJECT
  public:
    UsbMonitor(Workspace& workspace, QWidget* window);
    ~UsbMonitor() override;

    // The USB polling thread.
    std::vector<BackgroundStart> background() override;
    // Tells the thread to stop; no worker reads the roster from then on.
    void shut_down() override;

    // The monitor of the workspace's window, or null.
    static UsbMonitor* of(Workspace& workspace);

    void _start_usb_polling();
    // One poll cycle on the UI thread (the panels' buttons), bounded by the
    // agents' time-outs.
    void _poll_all_clients_usb();
    void _show_usb_notification(int count, const std::optional<usb::UsbAlert>& latest_event);
    // Acknowledges on every connected client, then polls, on a worker.
    void _acknowledge_all_clients_usb();
    // The same on the UI thread (a panel's "✓ Acknowledge All").
    void acknowledge_all_now();
    UsbAlertsPanel* _show_usb_alerts_panel();

    // The fleet list in place now.
    usb::AlertStore::List global_usb_alerts() const;
    // Roster clients whose connected flag is set.
    int connected_count() const;

    bool usb_polling_active() const { return usb_polling_active_; }
    const usb::UsbPoller* poller() const { return poller_.get(); }
    double last_notification_time() const { return last_notification_time_; }
    // The latest pop-up while it is open.
    UsbPopup* popup() const;
    int popups_shown() const { return popups_shown_; }

    // Wall-clock seconds for the pop-up's 30-second rule; tests set their own.
    std::function<double()> clock;

  Q_SIGNALS:
    // A cycle's outcome has been taken (UI thread).
    void cycle_taken();

  private:
    void take_cycle(const usb::CycleOutcome& outcome);

    Workspace& workspace_;
    QWidget* window_;
    std::shared_ptr<usb::AlertStore> store_;
    std::shared_ptr<usb::RosterHandle> roster_;
    std::unique_ptr<usb::UsbPoller> poller_;
    bool usb_polling_active_ = false;
    double last_notification_time_ = 0.0;
    QPointer<UsbPopup> popup_;
    int popups_shown_ = 0;
};

}  // namespace bc::ui
