#include "usb/usb_poller.h"

#include <exception>
#include <string>

#include "util/console.h"

namespace bc::usb {

AlertStore::AlertStore() : list_(std::make_shared<const std::vector<UsbAlert>>()) {}

AlertStore::List AlertStore::take() const {
    std::lock_guard lock(mutex_);
    return list_;
}

void AlertStore::put(std::vector<UsbAlert> fleet) {
    auto list = std::make_shared<const std::vector<UsbAlert>>(std::move(fleet));
    std::lock_guard lock(mutex_);
    list_.swap(list);
    // The old list goes when the last reader lets go of it, outside the lock.
}

std::vector<ClientPtr> RosterHandle::connected() const {
    std::lock_guard lock(mutex_);
    return roster_ ? roster_->connected() : std::vector<ClientPtr>();
}

void RosterHandle::detach() {
    std::lock_guard lock(mutex_);
    roster_ = nullptr;
}

std::optional<CycleOutcome> poll_clients(const std::vector<ClientPtr>& clients,
                                         const std::atomic<bool>* stop) {
    std::vector<ClientReport> reports;
    CycleOutcome outcome;
    for (const ClientPtr& client : clients) {
        if (stop && stop->load()) return std::nullopt;
        if (!client) continue;
        std::optional<std::vector<UsbAlert>> alerts;
        try {
            alerts = api::usb::alerts(*client);
        } catch (const std::exception&) {
            // A client that fails in any way adds nothing to the cycle.
        }
        ClientReport report{client->host, client->hostname(), {}};
        if (alerts) report.alerts = std::move(*alerts);
        // The client's own list, stamped as the fleet list is.
        std::vector<UsbAlert> own = merge({report}).fleet;
        outcome.per_client.emplace_back(client, std::move(own));
        if (!report.alerts.empty()) reports.push_back(std::move(report));
    }
    outcome.merged = merge(reports);
    return outcome;
}

void acknowledge_clients(const std::vector<ClientPtr>& clients) {
    for (const ClientPtr& client : clients) {
        if (!client) continue;
        try {
            api::usb::acknowledge(*client);
        } catch (const std::exception&) {
            // Failures are ignored: the next cycle shows what the agent still lists.
        }
    }
}

UsbPoller::UsbPoller(Source source, OnCycle on_cycle, std::chrono::milliseconds interval)
    : source_(std::move(source)), on_cycle_(std::move(on_cycle)), interval_(interval) {}

UsbPoller::~UsbPoller() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void UsbPoller::start() {
    if (thread_.joinable() || stop_.load()) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void UsbPoller::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void UsbPoller::run() {
    while (!stop_.load()) {
        try {
            std::optional<CycleOutcome> outcome = poll_clients(source_(), &stop_);
            if (outcome && !stop_.load()) {
                on_cycle_(std::move(*outcome));
                ++cycles_;
            }
        } catch (const std::exception& e) {
            console_line(std::string("USB polling error: ") + e.what());
        } catch (...) {
            console_line("USB polling error: unknown error");
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, interval_, [this] { return stop_.load(); });
    }
    running_ = false;
}

}  // namespace bc::usb
