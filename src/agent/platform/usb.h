#pragma once
// USB device events: plugged in ("add") and pulled out ("remove"), kept
// until the console acknowledges them.
//
// The events come from an event source on a thread of its own: libudev's
// monitor of the "usb" subsystem on a real machine, or, for tests and the
// demo, a FIFO of JSON lines ({"action", "vendor_id", "product_id",
// "vendor_name", "product_name"}), so an event can be injected without
// plugging anything in.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json_field.h"
#include "protocol/usb.h"

namespace bc::agent {

struct UsbEvent {
    std::string action;  // "add" or "remove"
    std::string vendor_id;
    std::string product_id;
    std::string vendor_name;
    std::string product_name;
    std::string serial;
    std::string device;  // the device's path in sysfs, or "" for injected events
};

// An event of the injection FIFO; none for a line that is not one.
std::optional<UsbEvent> parse_usb_event_line(const std::string& line);

// The pending events, at most `capacity` (the oldest go first).
class UsbLog {
  public:
    explicit UsbLog(std::size_t capacity = 1000) : capacity_(capacity) {}

    void record(UsbEvent event,
                std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
    // The unacknowledged events as the console reads them, oldest first,
    // each with its serial and "acknowledged" 0.
    std::vector<protocol::usb::UsbAlert> alerts() const;
    // Marks every pending event acknowledged; they are then dropped. The
    // number acknowledged.
    std::size_t acknowledge();
    std::size_t size() const;

  private:
    struct Entry {
        std::string timestamp;
        UsbEvent event;
    };
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<Entry> pending_;
};

class UsbSource {
  public:
    using Sink = std::function<void(UsbEvent)>;
    virtual ~UsbSource() = default;
    // Starts delivering events to `sink` from a thread; false with a text
    // in `error` when the source cannot start.
    virtual bool start(Sink sink, std::string& error) = 0;
};

// libudev's monitor: usb_device add and remove events.
std::unique_ptr<UsbSource> make_udev_source();
// JSON lines from a FIFO at `path` (made if missing, owner-only).
std::unique_ptr<UsbSource> make_fifo_source(std::string path);

}  // namespace bc::agent
