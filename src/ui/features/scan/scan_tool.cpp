#include "features/scan/scan_tool.h"

#include <QPushButton>
#include <QWidget>

#include "util/console.h"
#include "util/handoff.h"
#include "util/printable.h"
#include "workspace/workspace.h"

namespace bc::ui {
namespace {

const QString kScanText = QStringLiteral("🔍 Scan Network");
const QString kScanningText = QStringLiteral("🔍 Scanning...");

}  // namespace

ScanTool::ScanTool(Workspace& workspace, QWidget* window)
    : Feature(window), own_address([] { return net::own_address(); }), workspace_(workspace) {
    connect(&workspace_, &Workspace::add_finished, this, &ScanTool::take_add_finished);
}

bool ScanTool::run_command(Command command) {
    if (command != Command::ScanNetwork) return false;
    _scan_network();
    return true;
}

void ScanTool::_scan_network() {
    if (scanning_) return;
    const QString address = own_address ? own_address() : net::own_address();
    const QString prefix = net::subnet_prefix(address);
    scanning_ = true;
    if (QPushButton* button = workspace_.command_button(Command::ScanNetwork)) {
        button->setText(kScanningText);
        button->setEnabled(false);
    }
    console_line(printable(
        QStringLiteral("Scanning subnet %1.0/24 for Brindlecove clients...").arg(prefix)));
    run_then(
        this,
        [transport = std::shared_ptr<const net::AgentTransport>(workspace_.transport()), prefix,
         options = options] { return net::sweep(transport, prefix, options); },
        [this](const std::vector<net::FoundAgent>& found) { _scan_complete(found); });
}

void ScanTool::_scan_complete(const std::vector<net::FoundAgent>& found) {
    found_count_ = static_cast<int>(found.size());
    to_list_.assign(found.begin(), found.end());
    if (found_count_ > 0) console_line(QStringLiteral("Found %1 clients:").arg(found_count_));
    next_found();
}

// Prints the found agents in address order; an agent the roster does not
// hold yet is added, and the next one waits for that add to end.
void ScanTool::next_found() {
    while (!to_list_.empty()) {
        const net::FoundAgent agent = to_list_.front();
        to_list_.pop_front();
        console_line(printable(QStringLiteral("  - %1 (%2)").arg(agent.hostname, agent.ip)));
        const QString key = QStringLiteral("%1:%2").arg(agent.ip).arg(options.port);
        if (workspace_.roster().contains(key)) continue;
        waiting_for_ = key;
        if (workspace_._add_client(agent.ip, options.port)) return;
        waiting_for_.clear();  // no roster feature to add it
    }
    finish();
}

void ScanTool::take_add_finished(const QString& key) {
    if (waiting_for_.isEmpty() || key != waiting_for_) return;
    waiting_for_.clear();
    next_found();
}

void ScanTool::finish() {
    if (QPushButton* button = workspace_.command_button(Command::ScanNetwork)) {
        button->setText(kScanText);
        button->setEnabled(true);
    }
    scanning_ = false;
    const int n = found_count_;
    if (n > 0) {
        workspace_._show_message(QStringLiteral("Scan Complete"),
                                 QStringLiteral("Found %1 Brindlecove clients").arg(n));
    } else {
        const QString none = QStringLiteral("No Brindlecove clients found on the network");
        console_line(none);
        workspace_._show_message(QStringLiteral("Scan Complete"), none);
    }
    Q_EMIT scan_completed(n);
}

}  // namespace bc::ui
