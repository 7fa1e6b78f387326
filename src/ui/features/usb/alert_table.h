#pragma once
// The alert table of the "🚨 USB Alerts" tab and of the alerts panels: a
// header row in "primary" with white titles and one row per alert, with the
// columns, cuts and colours of usb::alert_row().
//
// In the tab the titles, the PC name and the action are bold and each row
// is 30 px high with 1 px between rows; in a panel rows take their natural
// height with no gap.
//
// Each row is one TextRow, a single widget that draws its cells: the tab
// redraws its whole table every 3 s, and agents may list thousands of
// pending events, which a frame with a label per cell makes a redraw of
// many seconds (bench/bench_usb_table).

#include <vector>

#include "usb/alert_rules.h"

class QVBoxLayout;
class QWidget;

namespace bc::ui {

// Appends the header and the rows to `layout`, whose widget is `parent`
// (the fresh page of a RowList rebuild).
void add_alert_table(QVBoxLayout* layout, QWidget* parent, const std::vector<usb::UsbAlert>& alerts,
                     usb::Table table);

// The name of a row's fill for the style sheet: "pending", "even" or "odd".
const char* fill_name(usb::RowFill fill);

}  // namespace bc::ui
