#include "main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "features/agent_keys/agent_key_tool.h"
#include "features/apps/apps_tab.h"
#include "features/broadcast/screen_broadcast.h"
#include "features/console_key/console_key_tool.h"
#include "features/dns/dns_tab.h"
#include "features/files/files_tab.h"
#include "features/fleet/fleet_commands.h"
#include "features/overview/overview_tab.h"
#include "features/quiz/quiz_tab.h"
#include "features/remote_view/remote_view_tab.h"
#include "features/roster/roster_actions.h"
#include "features/scan/scan_tool.h"
#include "features/system/system_tab.h"
#include "features/terminal/commands_tab.h"
#include "features/terminal/terminal_tab.h"
#include "features/usb/usb_monitor.h"
#include "features/usb/usb_tab.h"
#include "net/agent_transport.h"
#include "theme.h"
#include "util/callback_error.h"
#include "util/console.h"
#include "util/restart.h"
#include "util/settings.h"
#include "util/stack_trace.h"
#include "widgets/client_list.h"
#include "widgets/logo.h"
#include "window_icon.h"

namespace bc::ui {
namespace {

constexpr int kSidebarWidth = 220;
constexpr int kSidebarButtonMargin = 15;

template <typename T>
std::unique_ptr<Feature> build(Workspace& workspace, QWidget* parent) {
    return std::make_unique<T>(workspace, parent);
}
using Builder = std::unique_ptr<Feature> (*)(Workspace&, QWidget* parent);

// The tabs in their order; each feature fills its page.
struct TabRow {
    const char* title;
    Builder builder;
};
const TabRow kTabs[] = {
    {"📊 Overview", build<OverviewTab>}, {"🖥️ Remote View", build<RemoteViewTab>},
    {"📁 Files", build<FilesTab>},       {"💻 Terminal", build<TerminalTab>},
    {"📈 System", build<SystemTab>},     {"📦 Apps", build<AppsTab>},
    {"🚨 USB Alerts", build<UsbTab>},    {"🌐 DNS History", build<DnsTab>},
    {"📜 Commands", build<CommandsTab>}, {"📝 Tests", build<QuizTab>},
};

// Features without a tab of their own, built with the shell before the
// tabs, so their buttons and background activities work whatever a tab's
// builder does. Their order is the order of the background starts: the
// roster's live-data timer, thumbnail timer and discovery listener, then
// the USB polling.
const Builder kTools[] = {
    build<RosterActions>,   build<FleetCommands>,  build<UsbMonitor>,   build<ScanTool>,
    build<ScreenBroadcast>, build<ConsoleKeyTool>, build<AgentKeyTool>,
};

}  // namespace

const QStringList& BrindlecoveAdmin::tab_titles() {
    static const QStringList titles = [] {
        QStringList out;
        for (const TabRow& row : kTabs) out << QString::fromUtf8(row.title);
        return out;
    }();
    return titles;
}

BrindlecoveAdmin::BrindlecoveAdmin(std::shared_ptr<net::AgentTransport> transport,
                                   WindowOptions options)
    : workspace_(this, std::move(transport), std::move(options)) {
    setWindowTitle(QStringLiteral("Brindlecove Admin"));
    resize(1366, 768);
    setMinimumSize(900, 500);
    set_window_icon(this);

    // Two columns: the sidebar keeps its width, the main area takes the rest.
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    setCentralWidget(central);

    // The interface, as one guarded unit: what was built before an error stays.
    try {
        _setup_ui();
    } catch (const std::exception& e) {
        console_line_with_trace(std::string("[ERROR] Setup UI failed: ") + e.what(),
                                current_stack_trace());
    }

    start_background();

    // Errors in callbacks are printed and the console keeps running.
    QPointer<BrindlecoveAdmin> self(this);
    set_callback_error_handler(
        [self](const std::string& type, const std::string& message, const std::string& trace) {
            if (self)
                self->_handle_exception(type, message, trace);
            else
                print_callback_error(type, message, trace);
        });
}

BrindlecoveAdmin::~BrindlecoveAdmin() {
    workspace_.shut_down();
    // The features go, in the order they were built, before the widgets
    // they point into and the workspace they were built on.
    for (std::unique_ptr<Feature>& feature : features_) feature.reset();
    delete centralWidget();
    set_callback_error_handler({});
}

void BrindlecoveAdmin::adopt(std::unique_ptr<Feature> feature) {
    workspace_.add_feature(feature.get());
    features_.push_back(std::move(feature));
}

void BrindlecoveAdmin::start_background() {
    for (const std::unique_ptr<Feature>& feature : features_) {
        for (const BackgroundStart& background : feature->background()) {
            try {
                background.start();
            } catch (const std::exception& e) {
                console_line(std::string(background.failure) + e.what());
            }
        }
    }
}

void BrindlecoveAdmin::_setup_ui() {
    auto* grid = static_cast<QGridLayout*>(centralWidget()->layout());

    sidebar_ = _create_sidebar();
    grid->addWidget(sidebar_, 0, 0);

    auto* main_area = new QWidget(centralWidget());
    main_area->setObjectName(QStringLiteral("mainArea"));
    main_area->setAttribute(Qt::WA_StyledBackground, true);
    auto* main_layout = new QVBoxLayout(main_area);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    grid->addWidget(main_area, 0, 1);

    main_layout->addWidget(_create_toolbar());

    for (Builder builder : kTools) adopt(builder(workspace_, this));
    connect(&workspace_, &Workspace::selection_changed, this,
            &BrindlecoveAdmin::_update_selected_label);

    notebook_ = new QTabWidget(main_area);
    notebook_->setDocumentMode(false);
    auto* notebook_holder = new QWidget(main_area);
    auto* holder_layout = new QVBoxLayout(notebook_holder);
    holder_layout->setContentsMargins(10, 10, 10, 10);
    holder_layout->addWidget(notebook_);
    main_layout->addWidget(notebook_holder, 1);

    // Every tab first, then their content in the same order.
    std::vector<QWidget*> pages;
    for (const TabRow& row : kTabs) {
        pages.push_back(new QWidget(notebook_));
        notebook_->addTab(pages.back(), QString::fromUtf8(row.title));
    }
    notebook_->setCurrentIndex(0);
    for (std::size_t i = 0; i < std::size(kTabs); ++i) {
        const QString title = QString::fromUtf8(kTabs[i].title);
        if (workspace_.options().before_tab_build) workspace_.options().before_tab_build(title);
        adopt(kTabs[i].builder(workspace_, pages[i]));
    }
}

QWidget* BrindlecoveAdmin::_create_sidebar() {
    auto* frame = new QFrame(centralWidget());
    frame->setObjectName(QStringLiteral("sidebar"));
    frame->setFixedWidth(kSidebarWidth);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    logo_label_ = new QLabel(frame);
    logo_label_->setAlignment(Qt::AlignCenter);
    load_logo(logo_label_);
    layout->addSpacing(20);
    layout->addWidget(logo_label_);
    layout->addSpacing(20);

    auto* discovery = new QLabel(QStringLiteral("🔍 Auto-Discovery: Active"), frame);
    discovery->setAlignment(Qt::AlignCenter);
    style_label(discovery, 11, false, QStringLiteral("success"));
    layout->addWidget(discovery);
    layout->addSpacing(10);

    auto add_button = [&](const QString& text, Tone tone) {
        QPushButton* button = make_button(text, tone, 0, 40, frame);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(kSidebarButtonMargin, 0, kSidebarButtonMargin, 0);
        row->addWidget(button);
        layout->addLayout(row);
        layout->addSpacing(8);
        return button;
    };
    workspace_.register_command(Command::ManualConnect,
                                add_button(QStringLiteral("➕ Manual Connect"), Tone::Primary));
    connect(add_button(QStringLiteral("🔄 Check for Updates"), Tone::Update), &QPushButton::clicked,
            this, &BrindlecoveAdmin::_check_for_updates);
    connect(add_button(QStringLiteral("🔄 Restart App"), Tone::Warning), &QPushButton::clicked, this,
            &BrindlecoveAdmin::_restart_app);
    workspace_.register_command(Command::ConsoleKey,
                                add_button(QStringLiteral("🔑 Console key"), Tone::Secondary));

    auto* heading = new QLabel(QStringLiteral("Connected Clients"), frame);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    heading->setContentsMargins(kSidebarButtonMargin, 10, kSidebarButtonMargin, 6);
    style_label(heading, 14, true, QStringLiteral("text"));
    layout->addWidget(heading);

    layout->addWidget(new ClientList(workspace_, frame), 1);
    return frame;
}

QWidget* BrindlecoveAdmin::_create_toolbar() {
    auto* frame = new QFrame(centralWidget());
    frame->setObjectName(QStringLiteral("toolbar"));
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(15, 10, 15, 10);
    rows->setSpacing(8);

    auto* row1 = new QHBoxLayout;
    row1->setSpacing(6);
    selected_label_ = new QLabel(QStringLiteral("No client selected"), frame);
    style_label(selected_label_, 13, true, QStringLiteral("text"));
    row1->addWidget(selected_label_);
    row1->addStretch(1);

    struct Tool {
        const char* text;
        int width;
        Tone tone;
        Command command;
    };
    const Tool tools[] = {
        {"🔒 Lock", 70, Tone::Warning, Command::Lock},
        {"🔄 Reboot", 75, Tone::Secondary, Command::Reboot},
        {"⏻ Shutdown", 85, Tone::Danger, Command::Shutdown},
        {"📺 Share", 70, Tone::Share, Command::Share},
        {"👁️ View", 65, Tone::Violet, Command::LiveView},
        {"🖥️ Remote", 75, Tone::Info, Command::Remote},
    };
    for (const Tool& tool : tools) {
        QPushButton* button =
            make_button(QString::fromUtf8(tool.text), tool.tone, tool.width, 0, frame);
        workspace_.register_command(tool.command, button);
        row1->addWidget(button);
    }
    rows->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(6);
    QPushButton* scan = make_button(QStringLiteral("🔍 Scan Network"), Tone::Primary, 110, 0, frame);
    workspace_.register_command(Command::ScanNetwork, scan);
    row2->addWidget(scan);
    auto* url_entry = new QLineEdit(frame);
    url_entry->setPlaceholderText(QStringLiteral("Enter URL to open on all connected PCs..."));
    workspace_.set_url_entry(url_entry);
    row2->addWidget(url_entry, 1);
    QPushButton* open_link = make_button(QStringLiteral("🌐 Open Link"), Tone::Info, 95, 0, frame);
    workspace_.register_command(Command::OpenLink, open_link);
    row2->addWidget(open_link);
    rows->addLayout(row2);
    return frame;
}

void BrindlecoveAdmin::_update_selected_label() {
    if (!selected_label_) return;
    if (ClientController* client = workspace_.selected()) {
        selected_label_->setText(
            QStringLiteral("Selected: %1 (%2)").arg(client->hostname(), client->ip_address()));
    } else {
        selected_label_->setText(QStringLiteral("No client selected"));
    }
}

QWidget* BrindlecoveAdmin::tab(const QString& title) const {
    if (!notebook_) return nullptr;
    for (int i = 0; i < notebook_->count(); ++i)
        if (notebook_->tabText(i) == title) return notebook_->widget(i);
    return nullptr;
}

void BrindlecoveAdmin::select_tab(const QString& title) {
    if (QWidget* page = tab(title)) notebook_->setCurrentWidget(page);
}

void BrindlecoveAdmin::_show_message(const QString& title, const QString& message) {
    workspace_._show_message(title, message);
}

void BrindlecoveAdmin::_check_for_updates() { QDesktopServices::openUrl(QUrl(update_page_url())); }

void BrindlecoveAdmin::_restart_app() {
    const QString program =
        restart_program.isEmpty() ? QCoreApplication::applicationFilePath() : restart_program;
    const QString error =
        start_restarted_instance(program, workspace_.transport()->client_password());
    if (!error.isEmpty()) {
        _show_message(QStringLiteral("Error"), QStringLiteral("Failed to restart: %1").arg(error));
        return;
    }
    destroy();
}

void BrindlecoveAdmin::_on_close() {
    console_line_with_trace("[DEBUG] Window close requested", current_stack_trace());
    destroy();
}

void BrindlecoveAdmin::closeEvent(QCloseEvent* event) {
    event->ignore();
    _on_close();
}

void BrindlecoveAdmin::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // The roster's feature, built first, clears the discovery-running flag
    // first, so the listener ends within its receive time-out.
    workspace_.shut_down();
    hide();
    deleteLater();
}

void BrindlecoveAdmin::_handle_exception(const std::string& type, const std::string& message,
                                         const std::string& trace) {
    print_callback_error(type, message, trace);
}

}  // namespace bc::ui
