#include "features/usb/usb_monitor.h"

#include <QDateTime>
#include <QWidget>
#include <chrono>

#include "features/usb/usb_alerts_panel.h"
#include "features/usb/usb_popup.h"
#include "util/console.h"
#include "util/handoff.h"
#include "workspace/workspace.h"

namespace bc::ui {
namespace {

double wall_clock_seconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// One cycle on the calling thread: the fleet list is swapped in here, the
// rest is for the UI thread.
std::optional<usb::CycleOutcome> run_cycle(usb::AlertStore& store,
                                           const usb::RosterHandle& roster) {
    std::optional<usb::CycleOutcome> outcome = usb::poll_clients(roster.connected());
    if (outcome) store.put(outcome->merged.fleet);
    return outcome;
}

}  // namespace

UsbMonitor::UsbMonitor(Workspace& workspace, QWidget* window)
    : Feature(window),
      clock(wall_clock_seconds),
      workspace_(workspace),
      window_(window),
      store_(std::make_shared<usb::AlertStore>()),
      roster_(std::make_shared<usb::RosterHandle>(&workspace.roster())) {}

UsbMonitor::~UsbMonitor() {
    // No worker reads the roster from here on; the thread ends within its
    // request in flight.
    roster_->detach();
    poller_.reset();
}

usb::AlertStore::List UsbMonitor::global_usb_alerts() const { return store_->take(); }

UsbPopup* UsbMonitor::popup() const { return popup_.data(); }

UsbMonitor* UsbMonitor::of(Workspace& workspace) {
    QWidget* window = workspace.window();
    return window ? window->findChild<UsbMonitor*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

std::vector<BackgroundStart> UsbMonitor::background() {
    return {{"[ERROR] USB polling failed: ", [this] { _start_usb_polling(); }}};
}

void UsbMonitor::shut_down() {
    roster_->detach();
    if (poller_) poller_->stop();
}

void UsbMonitor::_start_usb_polling() {
    if (usb_polling_active_) return;
    const int interval = workspace_.options().usb_poll_interval_ms;
    if (interval <= 0) return;
    usb_polling_active_ = true;
    store_->put({});
    auto deliver =
        post_back(this, [this](const usb::CycleOutcome& outcome) { take_cycle(outcome); });
    poller_ =
        std::make_unique<usb::UsbPoller>([roster = roster_] { return roster->connected(); },
                                         [store = store_, deliver](usb::CycleOutcome outcome) {
                                             store->put(outcome.merged.fleet);
                                             deliver(std::move(outcome));
                                         },
                                         std::chrono::milliseconds(interval));
    poller_->start();
    console_line("[SIEM] USB alert polling started");
}

void UsbMonitor::_poll_all_clients_usb() {
    if (std::optional<usb::CycleOutcome> outcome = run_cycle(*store_, *roster_))
        take_cycle(*outcome);
}

void UsbMonitor::_acknowledge_all_clients_usb() {
    run_then(
        this,
        [store = store_, roster = roster_] {
            usb::acknowledge_clients(roster->connected());
            return run_cycle(*store, *roster);
        },
        [this](const std::optional<usb::CycleOutcome>& outcome) {
            if (outcome) take_cycle(*outcome);
        });
}

void UsbMonitor::acknowledge_all_now() {
    usb::acknowledge_clients(roster_->connected());
    _poll_all_clients_usb();
}

int UsbMonitor::connected_count() const {
    return static_cast<int>(workspace_.roster().connected().size());
}

// The UI-thread half of a cycle: each client's own alerts, and the pop-up
// when the cycle found any, posted after what is running now.
void UsbMonitor::take_cycle(const usb::CycleOutcome& outcome) {
    for (ClientController* controller : workspace_.controllers()) {
        std::vector<usb::UsbAlert> own;
        for (const auto& [client, alerts] : outcome.per_client)
            if (client == controller->connection()) own = alerts;
        controller->set_usb_alerts(std::move(own));
    }
    if (outcome.merged.total > 0) {
        const int total = outcome.merged.total;
        const std::optional<usb::UsbAlert> first = outcome.merged.first;
        QMetaObject::invokeMethod(
            this, [this, total, first] { _show_usb_notification(total, first); },
            Qt::QueuedConnection);
    }
    Q_EMIT cycle_taken();
}

void UsbMonitor::_show_usb_notification(int count,
                                        const std::optional<usb::UsbAlert>& latest_event) {
    const double now = clock ? clock() : wall_clock_seconds();
    if (!usb::notification_due(now, last_notification_time_)) return;
    last_notification_time_ = now;
    auto* popup = new UsbPopup(window_, count, latest_event);
    connect(popup, &UsbPopup::view_alerts_requested, this, [this] { _show_usb_alerts_panel(); });
    popup_ = popup;
    ++popups_shown_;
    popup->show();
}

UsbAlertsPanel* UsbMonitor::_show_usb_alerts_panel() {
    auto* panel = new UsbAlertsPanel(*this, window_);
    panel->show();
    return panel;
}

}  // namespace bc::ui
