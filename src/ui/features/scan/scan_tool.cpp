#include "features/scan/scan_tool.h"

#include <QPushButton>
#include <QWidget>

#include "util/console.h"
#include "util/handoff.h"
#include "widgets/outside_text.h"
#include "workspace/workspace.h"

namespace bc::ui {
namespace {

const QString kScanText = QStringLiteral("🔍 Scan Network");
const QString kScanningText = QStringLiteral("🔍 Scanning...");

}  // namespace

ScanTool::ScanTool(Workspace& workspace, QWidget* window)
    : QObject(window), own_address(net::own_address), workspace_(workspace) {
    workspace_.on_command(Command::ScanNetwork, this, [this] { _scan_network(); });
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
    console_line(QStringLiteral("Scanning subnet %1.0/24 for Brindlecove clients...").arg(prefix));
    run_then(
        this, [prefix, options = options] { return net::sweep(prefix, options); },
        [this](const std::vector<net::FoundAgent>& found) { _scan_complete(found); });
}

void ScanTool::_scan_complete(const std::vector<net::FoundAgent>& found) {
    scanning_ = false;
    if (QPushButton* button = workspace_.command_button(Command::ScanNetwork)) {
        button->setText(kScanText);
        button->setEnabled(true);
    }
    const int n = static_cast<int>(found.size());
    if (n > 0) {
        console_line(QStringLiteral("Found %1 clients:").arg(n));
        for (const net::FoundAgent& agent : found) {
            console_line(QStringLiteral("  - %1 (%2)").arg(outside_text(agent.hostname), agent.ip));
            const QString key = QStringLiteral("%1:%2").arg(agent.ip).arg(options.port);
            if (!workspace_.roster().contains(key)) workspace_._add_client(agent.ip, options.port);
        }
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
