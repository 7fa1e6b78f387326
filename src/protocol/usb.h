#pragma once
// USB device events that the agents record: the unacknowledged ones, and
// acknowledging them all.
//
// An alert is read field by field: a text field that is missing is "", one
// of another kind shows as its compact JSON text (shown_text), so a broken
// agent cannot crash the console or hide an event. Each text is cut to its
// first kMaxTextLength characters: a USB descriptor string holds at most
// 126, and a hostile agent cannot make the tables and the pop-up that show
// every alert lay out megabytes of text. The console's calls are in core
// (api/usb.h).

#include <QString>
#include <optional>
#include <vector>

#include "protocol/reply.h"

namespace bc::protocol::usb {

// The list has no length limit of its own: the general reply cap holds.
inline constexpr Endpoint kAlerts{"GET", "/api/usb/alerts"};
inline constexpr Endpoint kAcknowledge{"POST", "/api/usb/acknowledge", SMALL_REPLY_BYTES};
inline constexpr double kTimeout = 5.0;     // s, both requests
inline constexpr int kMaxTextLength = 255;  // characters of one text field

// One USB event, as an agent lists it, with the reporting client that the
// console adds.
struct UsbAlert {
    QString timestamp;     // "timestamp": time of the event; sorted on as text (as cut)
    QString action;        // "action": "add" when plugged in; anything else is a removal
    QString vendor_name;   // "vendor_name"
    QString product_name;  // "product_name"
    QString vendor_id;     // "vendor_id"
    QString product_id;    // "product_id"
    // "serial": the device's serial number as our agent sends it ("" when
    // the device has none); absent when the agent sent no such field. The
    // console does not show it.
    std::optional<QString> serial;
    // "acknowledged": 0 while pending; a JSON false reads as 0, true as 1.
    // Absent (or not a number) is nullopt.
    std::optional<long long> acknowledged;
    // Set by the console from the client it polled, never by the agent.
    QString client_host;      // "client_host"
    QString client_hostname;  // "client_hostname"

    bool operator==(const UsbAlert&) const = default;

    // The agent's fields, and the console's two when they are set.
    Json to_json() const;
    static UsbAlert from_json(const Json& alert);
};

// The reply of "/api/usb/alerts": {"success", "alerts", "count"}; "count"
// is the number of alerts, which the console does not read.
struct AlertsReply {
    bool ok = false;  // "success"
    // "alerts": its objects in order; empty when missing or not an array.
    std::vector<UsbAlert> alerts;

    Json to_json() const;
    static AlertsReply from_json(const Json& reply);
};

// The reply of "/api/usb/acknowledge": {"success": true, "acknowledged"},
// the number of events acknowledged. The console does not read it.
struct AcknowledgeReply {
    long long acknowledged = 0;

    Json to_json() const;
    static AcknowledgeReply from_json(const Json& reply);  // tolerant
};

}  // namespace bc::protocol::usb
