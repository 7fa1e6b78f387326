#include "main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "console_application.h"
#include "net/discovery_listener.h"
#include "theme.h"
#include "util/console.h"
#include "util/settings.h"
#include "util/stack_trace.h"
#include "widgets/logo.h"
#include "window_icon.h"

namespace bc::ui {
namespace {

constexpr int kSidebarWidth = 220;
constexpr int kSidebarButtonMargin = 15;

QScrollArea* make_transparent_scroll_area(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setProperty("transparent", true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(area);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

}  // namespace

const QStringList& BrindlecoveAdmin::tab_titles() {
    static const QStringList titles = {
        QStringLiteral("📊 Overview"),   QStringLiteral("🖥️ Remote View"),
        QStringLiteral("📁 Files"),      QStringLiteral("💻 Terminal"),
        QStringLiteral("📈 System"),     QStringLiteral("📦 Apps"),
        QStringLiteral("🚨 USB Alerts"), QStringLiteral("🌐 DNS History"),
        QStringLiteral("📜 Commands"),   QStringLiteral("📝 Tests"),
    };
    return titles;
}

BrindlecoveAdmin::BrindlecoveAdmin(WindowOptions options) : options_(std::move(options)) {
    // 1. The window.
    setWindowTitle(QStringLiteral("Brindlecove Admin"));
    resize(1366, 768);
    setMinimumSize(900, 500);
    set_window_icon(this);

    // 3. Two columns: the sidebar keeps its width, the main area takes the rest.
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    setCentralWidget(central);

    // 4. The interface, as one guarded unit.
    try {
        _setup_ui();
    } catch (const std::exception& e) {
        console_line_with_trace(std::string("[ERROR] Setup UI failed: ") + e.what(),
                                current_stack_trace());
    }

    // 5.-8. The background activities, each guarded by itself.
    try {
        _start_refresh_timer();
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Refresh timer failed: ") + e.what());
    }
    try {
        _start_thumbnail_timer();
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Thumbnail timer failed: ") + e.what());
    }
    try {
        _start_discovery_listener();
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Discovery listener failed: ") + e.what());
    }
    try {
        _start_usb_polling();
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] USB polling failed: ") + e.what());
    }

    // 9. Errors in callbacks are printed and the console keeps running.
    QPointer<BrindlecoveAdmin> self(this);
    ConsoleApplication::set_callback_error_handler(
        [self](const std::string& type, const std::string& message, const std::string& trace) {
            if (self)
                self->_handle_exception(type, message, trace);
            else
                print_callback_error(type, message, trace);
        });
}

BrindlecoveAdmin::~BrindlecoveAdmin() {
    discovery_running = false;
    discovery_listener_.reset();  // ends within one receive time-out
    ConsoleApplication::set_callback_error_handler({});
}

void BrindlecoveAdmin::_setup_ui() {
    auto* grid = static_cast<QGridLayout*>(centralWidget()->layout());

    sidebar = _create_sidebar();
    grid->addWidget(sidebar, 0, 0);

    auto* main_area = new QWidget(centralWidget());
    main_area->setObjectName(QStringLiteral("mainArea"));
    main_area->setAttribute(Qt::WA_StyledBackground, true);
    auto* main_layout = new QVBoxLayout(main_area);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    grid->addWidget(main_area, 0, 1);

    main_layout->addWidget(_create_toolbar());

    notebook = new QTabWidget(main_area);
    notebook->setDocumentMode(false);
    auto* notebook_holder = new QWidget(main_area);
    auto* holder_layout = new QVBoxLayout(notebook_holder);
    holder_layout->setContentsMargins(10, 10, 10, 10);
    holder_layout->addWidget(notebook);
    main_layout->addWidget(notebook_holder, 1);

    // All ten tabs first, then their content builders in the same order.
    QWidget** pages[] = {&tab_overview, &tab_vnc,  &tab_files, &tab_terminal, &tab_system,
                         &tab_apps,     &tab_usb,  &tab_dns,   &tab_commands, &tab_tests};
    const QStringList& titles = tab_titles();
    for (int i = 0; i < titles.size(); ++i) {
        *pages[i] = new QWidget(notebook);
        notebook->addTab(*pages[i], titles[i]);
    }
    notebook->setCurrentIndex(0);

    // Lambdas, not member-function pointers: a table of those trips GCC's
    // bounds sanitizer.
    const std::function<void()> builders[] = {
        [this] { _setup_overview_tab(); }, [this] { _setup_vnc_tab(); },
        [this] { _setup_files_tab(); },    [this] { _setup_terminal_tab(); },
        [this] { _setup_system_tab(); },   [this] { _setup_apps_tab(); },
        [this] { _setup_usb_tab(); },      [this] { _setup_dns_tab(); },
        [this] { _setup_commands_tab(); }, [this] { _setup_tests_tab(); },
    };
    for (int i = 0; i < titles.size(); ++i) {
        if (options_.before_tab_build) options_.before_tab_build(titles[i]);
        builders[i]();
    }
}

QWidget* BrindlecoveAdmin::_create_sidebar() {
    auto* frame = new QFrame(centralWidget());
    frame->setObjectName(QStringLiteral("sidebar"));
    frame->setFixedWidth(kSidebarWidth);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    logo_label = new QLabel(frame);
    logo_label->setAlignment(Qt::AlignCenter);
    load_logo(logo_label);
    layout->addSpacing(20);
    layout->addWidget(logo_label);
    layout->addSpacing(20);

    auto* discovery = new QLabel(QStringLiteral("🔍 Auto-Discovery: Active"), frame);
    discovery->setAlignment(Qt::AlignCenter);
    style_label(discovery, 11, false, QStringLiteral("success"));
    layout->addWidget(discovery);
    layout->addSpacing(10);

    auto add_button = [&](const QString& text, Tone tone, void (BrindlecoveAdmin::*action)()) {
        QPushButton* button = make_button(text, tone, 0, 40, frame);
        connect(button, &QPushButton::clicked, this, action);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(kSidebarButtonMargin, 0, kSidebarButtonMargin, 0);
        row->addWidget(button);
        layout->addLayout(row);
        layout->addSpacing(8);
    };
    add_button(QStringLiteral("➕ Manual Connect"), Tone::Primary,
               &BrindlecoveAdmin::_show_connect_dialog);
    add_button(QStringLiteral("🔄 Check for Updates"), Tone::Update,
               &BrindlecoveAdmin::_check_for_updates);
    add_button(QStringLiteral("🔄 Restart App"), Tone::Warning, &BrindlecoveAdmin::_restart_app);

    auto* heading = new QLabel(QStringLiteral("Connected Clients"), frame);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    heading->setContentsMargins(kSidebarButtonMargin, 10, kSidebarButtonMargin, 6);
    style_label(heading, 14, true, QStringLiteral("text"));
    layout->addWidget(heading);

    client_list_frame = make_transparent_scroll_area(frame);
    client_list_layout = new QVBoxLayout(client_list_frame->widget());
    client_list_layout->setContentsMargins(10, 0, 10, 10);
    client_list_layout->setSpacing(4);
    client_list_layout->addStretch(1);
    layout->addWidget(client_list_frame, 1);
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
    selected_label = new QLabel(QStringLiteral("No client selected"), frame);
    style_label(selected_label, 13, true, QStringLiteral("text"));
    row1->addWidget(selected_label);
    row1->addStretch(1);

    // Buttons are made one by one: a table of member-function pointers trips
    // GCC's bounds sanitizer.
    auto add_tool = [&](const char* text, int width, Tone tone, void (BrindlecoveAdmin::*action)()) {
        QPushButton* button = make_button(QString::fromUtf8(text), tone, width, 0, frame);
        connect(button, &QPushButton::clicked, this, action);
        row1->addWidget(button);
        return button;
    };
    add_tool("🔒 Lock", 70, Tone::Warning, &BrindlecoveAdmin::_lock_client);
    add_tool("🔄 Reboot", 75, Tone::Secondary, &BrindlecoveAdmin::_reboot_client);
    add_tool("⏻ Shutdown", 85, Tone::Danger, &BrindlecoveAdmin::_shutdown_client);
    screenshare_btn = add_tool("📺 Share", 70, Tone::Share, &BrindlecoveAdmin::_start_screenshare);
    add_tool("👁️ View", 65, Tone::Violet, &BrindlecoveAdmin::_live_view_client);
    add_tool("🖥️ Remote", 75, Tone::Info, &BrindlecoveAdmin::_connect_vnc);
    rows->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(6);
    scan_btn = make_button(QStringLiteral("🔍 Scan Network"), Tone::Primary, 110, 0, frame);
    connect(scan_btn, &QPushButton::clicked, this, &BrindlecoveAdmin::_scan_network);
    row2->addWidget(scan_btn);
    url_entry = new QLineEdit(frame);
    url_entry->setPlaceholderText(QStringLiteral("Enter URL to open on all connected PCs..."));
    row2->addWidget(url_entry, 1);
    QPushButton* open_link = make_button(QStringLiteral("🌐 Open Link"), Tone::Info, 95, 0, frame);
    connect(open_link, &QPushButton::clicked, this, &BrindlecoveAdmin::_open_url_all);
    row2->addWidget(open_link);
    rows->addLayout(row2);
    return frame;
}

void BrindlecoveAdmin::_setup_overview_tab() {
    auto* layout = new QVBoxLayout(tab_overview);
    layout->setContentsMargins(10, 10, 10, 10);
    tiles_frame = make_transparent_scroll_area(tab_overview);
    layout->addWidget(tiles_frame);

    auto* content = new QVBoxLayout(tiles_frame->widget());
    content->setContentsMargins(0, 0, 0, 0);
    no_clients_label = new QLabel(
        QStringLiteral("No clients connected.\nClick 'Manual Connect' to add a client."),
        tiles_frame->widget());
    no_clients_label->setAlignment(Qt::AlignCenter);
    no_clients_label->setObjectName(QStringLiteral("noClientsLabel"));  // 100 px above and below
    style_label(no_clients_label, 16, false, QStringLiteral("text_secondary"));
    content->addWidget(no_clients_label);
    tiles_layout = new QGridLayout;
    tiles_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    content->addLayout(tiles_layout);
    content->addStretch(1);
}

QWidget* BrindlecoveAdmin::tab(const QString& title) const {
    if (!notebook) return nullptr;
    for (int i = 0; i < notebook->count(); ++i)
        if (notebook->tabText(i) == title) return notebook->widget(i);
    return nullptr;
}

void BrindlecoveAdmin::select_tab(const QString& title) {
    if (QWidget* page = tab(title)) notebook->setCurrentWidget(page);
}

void BrindlecoveAdmin::_show_message(const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Information, title, message, QMessageBox::Ok, this);
    box.exec();
}

void BrindlecoveAdmin::_check_for_updates() {
    QDesktopServices::openUrl(QUrl(update_page_url()));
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
    discovery_running = false;
    if (destroyed_) return;
    destroyed_ = true;
    if (refresh_timer_) refresh_timer_->stop();
    if (thumbnail_timer_) thumbnail_timer_->stop();
    hide();
    deleteLater();
}

void BrindlecoveAdmin::_handle_exception(const std::string& type, const std::string& message,
                                         const std::string& trace) {
    print_callback_error(type, message, trace);
}

// --- background activities -------------------------------------------------

namespace {

// A timer that calls `tick` at once and then again `interval` ms after each
// call has returned, also when the call threw.
QTimer* start_rearming_timer(QObject* owner, int interval, std::function<void()> tick) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(interval);
    auto run = [timer, tick = std::move(tick)] {
        struct Rearm {
            QTimer* t;
            ~Rearm() { t->start(); }
        } rearm{timer};
        tick();
    };
    QObject::connect(timer, &QTimer::timeout, owner, run);
    run();
    return timer;
}

}  // namespace

void BrindlecoveAdmin::_start_refresh_timer() {
    refresh_timer_ = start_rearming_timer(this, REFRESH_INTERVAL, [this] { _refresh_live_data(); });
}

void BrindlecoveAdmin::_start_thumbnail_timer() {
    thumbnail_timer_ =
        start_rearming_timer(this, THUMBNAIL_INTERVAL, [this] { _refresh_all_thumbnails(); });
}

}  // namespace bc::ui
