#pragma once
// The USB alert monitor's moving parts without a window: the fleet list
// that poll cycles replace whole, the roster as workers may see it, one
// poll cycle, and the long-lived polling thread.
//
// Threads: cycles run on the polling thread, on acknowledge workers and on
// the UI thread (the alerts panel's buttons), possibly at once. Each builds
// its result privately; the fleet list is swapped in one step under its
// lock and readers take the list in place as a whole.
//
// Polling thread:
//   not started --start()--> cycle --> sleep 3 s --> cycle --> ...
//                            \------- stop() or destruction --> ended
// A stop is seen between two clients of a cycle and during the sleep, so
// the thread ends within the one request in flight (at most its 5 s
// time-out). The destructor stops and waits for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "roster/roster.h"
#include "usb/alert_rules.h"

namespace bc::usb {

// The fleet list: replaced whole, never changed in place.
class AlertStore {
  public:
    using List = std::shared_ptr<const std::vector<UsbAlert>>;

    AlertStore();
    // The list in place now (never null).
    List take() const;
    void put(std::vector<UsbAlert> fleet);

  private:
    mutable std::mutex mutex_;
    List list_;
};

// The roster as seen by workers that may outlive its owner: after detach()
// they see no clients, and detach() returns only once no worker is inside.
class RosterHandle {
  public:
    explicit RosterHandle(const Roster* roster) : roster_(roster) {}
    // The roster's connected clients in roster order, a copy.
    std::vector<ClientPtr> connected() const;
    void detach();

  private:
    mutable std::mutex mutex_;
    const Roster* roster_;
};

// What one cycle found.
struct CycleOutcome {
    Merged merged;
    // Every polled client with its stamped alerts, empty when its call failed.
    std::vector<std::pair<ClientPtr, std::vector<UsbAlert>>> per_client;
};

// One poll cycle over these clients, asked one after another. `stop` (may
// be null) is checked before each client: a stopped cycle gives nullopt.
std::optional<CycleOutcome> poll_clients(const std::vector<ClientPtr>& clients,
                                         const std::atomic<bool>* stop = nullptr);

// Sends the acknowledge request to every client in turn, ignoring failures.
void acknowledge_clients(const std::vector<ClientPtr>& clients);

class UsbPoller {
  public:
    using Source = std::function<std::vector<ClientPtr>()>;
    // Runs on the polling thread after every complete cycle.
    using OnCycle = std::function<void(CycleOutcome outcome)>;

    UsbPoller(Source source, OnCycle on_cycle,
              std::chrono::milliseconds interval = std::chrono::milliseconds(kPollIntervalMs));
    ~UsbPoller();
    UsbPoller(const UsbPoller&) = delete;
    UsbPoller& operator=(const UsbPoller&) = delete;

    // Starts the thread; only the first call starts one.
    void start();
    // Asks the thread to end and returns at once.
    void stop();
    bool running() const { return running_.load(); }
    // Complete cycles so far.
    int cycles() const { return cycles_.load(); }

  private:
    void run();

    Source source_;
    OnCycle on_cycle_;
    const std::chrono::milliseconds interval_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> cycles_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace bc::usb
