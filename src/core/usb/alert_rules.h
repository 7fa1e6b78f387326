#pragma once
// The rules of the USB alert monitor that need no window: merging the
// clients' answers of one poll cycle into the fleet list, the pop-up's
// 30-second rule, and the texts and row colours of the alert tables.
//
// Fleet list: the alerts of every client that answered, each stamped with
// that client's host and host name, sorted by "timestamp" as text, largest
// first (stable: equal timestamps keep the order they were collected in;
// an empty timestamp sorts last). Texts are compared by code points.

#include <QString>
#include <optional>
#include <vector>

#include "api/usb.h"

namespace bc::usb {

using api::usb::UsbAlert;

inline constexpr int kPollIntervalMs = 3000;         // sleep after every poll cycle
inline constexpr double kNotifyEverySeconds = 30.0;  // at most one pop-up in that time
inline constexpr int kPopupLifetimeMs = 10000;       // a pop-up nobody touches closes
inline constexpr int kTabRedrawMs = 3000;            // the tab redraws its table
inline constexpr int kPanelRefillMs = 500;           // a panel re-fills after its cycle

// One polled client's answer in a cycle.
struct ClientReport {
    QString host;
    QString hostname;  // the client's host name at the time of the cycle
    std::vector<UsbAlert> alerts;
};

struct Merged {
    int total = 0;                  // alerts of all reports together
    std::optional<UsbAlert> first;  // the first alert of the first report that has one
    std::vector<UsbAlert> fleet;    // the fleet list, sorted
};

// Stamps each alert with its report's host and host name ("client_host",
// "client_hostname") and merges the reports in their order.
Merged merge(const std::vector<ClientReport>& reports);

// Sorts a fleet list as described above.
void sort_fleet(std::vector<UsbAlert>& alerts);

// Whether a pop-up may open at `now` when the last one opened at
// `last_shown` (wall-clock seconds; 0 before the first): 30 s or more since.
bool notification_due(double now, double last_shown);

// --- texts -------------------------------------------------------------

// "Monitoring {clients} clients | {alerts} alerts" (the tab's count line)
QString stats_text(int clients, int alerts);
// "Monitoring {clients} clients | Total Alerts: {alerts}" (a panel's band)
QString panel_stats_text(int clients, int alerts);

// "⚠️ {count} New USB Event(s) Detected!"
QString popup_heading(int count);
// "{client_hostname} ({client_host})"; "Unknown" for a host name never set.
QString popup_client_line(const UsbAlert& alert);
// "{ACTION}: {vendor_name} {product_name}", the action in capitals.
QString popup_device_line(const UsbAlert& alert);

// The first n characters (code points) of a text.
QString first_characters(const QString& text, int n);

// --- the alert table (the tab and the alerts panel) --------------------

enum class Table { Tab, Panel };

struct Column {
    const char* title;
    int tab_width;
    int panel_width;
    int width(Table table) const { return table == Table::Tab ? tab_width : panel_width; }
};

inline constexpr Column kColumns[] = {
    {"Time", 140, 140}, {"PC Name", 130, 120}, {"IP Address", 120, 110},
    {"Action", 90, 80}, {"Device", 200, 200},  {"VID:PID", 100, 100},
};

// A data row's fill: "#FEF3C7" while pending ("acknowledged" is 0),
// otherwise "tile_bg" at even positions (from 0) and none at odd ones.
enum class RowFill { Pending, Even, Odd };
inline constexpr const char* kPendingFill = "#FEF3C7";

struct AlertRow {
    QString time;         // the first 19 characters of "timestamp"
    QString pc_name;      // "client_hostname" cut to 18 (tab) or 15 (panel); "N/A" when unset
    QString ip_address;   // "client_host"; "N/A" when unset
    bool insert = false;  // "action" is exactly "add"
    QString action;       // "🔌 INSERT" or "⏏️ REMOVE"
    QString device;       // "{vendor_name} {product_name}" cut to 28 (tab) or 25 (panel)
    QString vid_pid;      // "{vendor_id}:{product_id}"
    RowFill fill = RowFill::Odd;
};

AlertRow alert_row(const UsbAlert& alert, int position, Table table);

}  // namespace bc::usb
