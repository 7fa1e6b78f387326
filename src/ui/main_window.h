#pragma once
// BrindlecoveAdmin: the console's one long-lived window.
//
// It carries the console's shared state and the sidebar, the two-row
// toolbar and the tab view. Each tab's content and the actions on clients
// live in their own source files (tabs/, actions/) as members of this class,
// keeping the names the console's documentation gives them.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <string>

#include "util/ring.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace bc::ui {

struct WindowOptions {
    // Runs with each tab's title just before that tab's content builder.
    // Tests use it to make one builder fail.
    std::function<void(const QString& title)> before_tab_build;
};

class BrindlecoveAdmin : public QMainWindow {
    Q_OBJECT
public:
    explicit BrindlecoveAdmin(WindowOptions options = {});
    ~BrindlecoveAdmin() override;

    // The ten tab titles in their order.
    static const QStringList& tab_titles();

    // --- shared state ---
    std::atomic<bool> discovery_running{true};
    Ring<double, 60> cpu_history;
    Ring<double, 60> mem_history;
    Ring<int, 60> time_history;
    int live_sample_count = 0;

    // --- widgets other parts of the console use ---
    QScrollArea* client_list_frame = nullptr;
    QVBoxLayout* client_list_layout = nullptr;
    QLabel* selected_label = nullptr;
    QScrollArea* tiles_frame = nullptr;
    QGridLayout* tiles_layout = nullptr;  // the tiles, GRID_COLS to a row
    QLabel* no_clients_label = nullptr;
    QPushButton* scan_btn = nullptr;
    QLineEdit* url_entry = nullptr;
    QPushButton* screenshare_btn = nullptr;
    QTabWidget* notebook = nullptr;
    QWidget* sidebar = nullptr;
    QLabel* logo_label = nullptr;

    QWidget* tab_overview = nullptr;
    QWidget* tab_vnc = nullptr;
    QWidget* tab_files = nullptr;
    QWidget* tab_terminal = nullptr;
    QWidget* tab_system = nullptr;
    QWidget* tab_apps = nullptr;
    QWidget* tab_usb = nullptr;
    QWidget* tab_dns = nullptr;
    QWidget* tab_commands = nullptr;
    QWidget* tab_tests = nullptr;

    // A tab is addressed by its title.
    QWidget* tab(const QString& title) const;
    void select_tab(const QString& title);

    // --- the window's own operations ---
    void _show_message(const QString& title, const QString& message);
    void _check_for_updates();
    void _on_close();
    // Clears the discovery-running flag, then destroys the window; its
    // event loop then returns to start-up.
    void destroy();
    void _handle_exception(const std::string& type, const std::string& message,
                           const std::string& trace);

    // --- actions ---
    void _restart_app();
    void _show_connect_dialog();
    void _refresh_all_data();
    void _refresh_all_thumbnails();

    // Fleet, remote-view and broadcast actions of the toolbar.
    void _lock_client();
    void _reboot_client();
    void _shutdown_client();
    void _start_screenshare();
    void _live_view_client();
    void _connect_vnc();
    void _scan_network();
    void _open_url_all();

    // The program started by a restart; tests point it elsewhere.
    QString restart_program;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _setup_ui();
    QWidget* _create_sidebar();
    QWidget* _create_toolbar();
    void _setup_overview_tab();
    void _setup_vnc_tab();
    void _setup_files_tab();
    void _setup_terminal_tab();
    void _setup_system_tab();
    void _setup_apps_tab();
    void _setup_usb_tab();
    void _setup_dns_tab();
    void _setup_commands_tab();
    void _setup_tests_tab();

    void _start_refresh_timer();
    void _start_thumbnail_timer();
    void _start_discovery_listener();
    void _start_usb_polling();

    WindowOptions options_;
    QTimer* refresh_timer_ = nullptr;
    QTimer* thumbnail_timer_ = nullptr;
    bool destroyed_ = false;
};

}  // namespace bc::ui
