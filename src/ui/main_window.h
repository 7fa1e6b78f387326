#pragma once
// BrindlecoveAdmin: the console's one long-lived window.
//
// It carries the console's shared state and the sidebar, the two-row
// toolbar and the tab view. Each tab's content and the actions on clients
// live in their own source files (tabs/, actions/) as members of this class,
// keeping the names the console's documentation gives them.

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "roster/roster.h"
#include "util/json_field.h"
#include "util/ring.h"
#include "util/settings.h"

class QGridLayout;
class QChart;
class QChartView;
class QFrame;
class QLabel;
class QLineSeries;
class QPixmap;
class QValueAxis;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace bc {
class DiscoveryListener;
}

namespace bc::ui {

struct WindowOptions {
    // Runs with each tab's title just before that tab's content builder.
    // Tests use it to make one builder fail.
    std::function<void(const QString& title)> before_tab_build;
    // The UDP port of the discovery listener; 0 or less: no listener. Tests
    // of other features pass 0, tests of discovery a free port.
    int discovery_port = DISCOVERY_PORT;
};

class BrindlecoveAdmin : public QMainWindow {
    Q_OBJECT
public:
    explicit BrindlecoveAdmin(WindowOptions options = {});
    ~BrindlecoveAdmin() override;

    // The ten tab titles in their order.
    static const QStringList& tab_titles();

    // --- shared state ---
    Roster clients;
    ClientPtr selected_client;
    std::atomic<bool> discovery_running{true};
    Ring<double, 60> cpu_history;
    Ring<double, 60> mem_history;
    Ring<int, 60> time_history;
    std::atomic<int> live_sample_count{0};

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

    // Roster and tiles (actions/roster.cpp, widgets/client_tile.*).
    void _show_connect_dialog();
    void _add_client(const QString& host, int port = DEFAULT_PORT);
    void _update_client_list();
    void _update_tiles();
    QWidget* _create_client_tile(const ClientPtr& client);
    void _select_client(const ClientPtr& client);
    void _update_selected_label();
    void _refresh_all_data();
    void _refresh_all_thumbnails();
    void _update_thumbnail(const ClientPtr& client, const QPixmap& picture);
    void _show_thumbnail_error(const ClientPtr& client, const QString& error);
    // The client's current thumbnail label (null before its first tile or
    // after the label is gone) and the picture on it.
    QLabel* thumb_label(const ClientPtr& client) const;
    QPixmap thumb_image(const ClientPtr& client) const;

    // Remote view (double-click on a tile).
    void _open_vnc(const ClientPtr& client);

    // System tab (tabs/system_tab.cpp).
    QFrame* _create_info_card(QWidget* parent, const QString& title, const QString& value);
    void _create_system_graphs(QWidget* parent);
    void _refresh_live_data();
    void _update_graphs(double disk_percent);
    void _refresh_system_info();
    void _display_system_info(const Json& data);
    QLabel* cpu_label = nullptr;
    QLabel* mem_label = nullptr;
    QLabel* disk_label = nullptr;
    QLabel* uptime_label = nullptr;
    QChartView* cpu_chart = nullptr;
    QChartView* mem_chart = nullptr;
    QLineSeries* cpu_line = nullptr;
    QLineSeries* mem_line = nullptr;

    // Files tab (tabs/files_tab.cpp) and file transfers (actions/transfers.cpp).
    // current_path(): the remote folder on show, "/" at start; listing
    // workers read it when they run, so it is kept under a lock.
    QString current_path() const;
    void set_current_path(const QString& path);
    void _refresh_files();
    void _navigate_path();
    void _go_up_dir();
    void _display_files(const Json& items);
    void _file_action(const Json& item);
    void _show_file_menu(const QPoint& screen_pos, const Json& item);
    void _create_folder();
    void _create_file();
    void _rename_file(const Json& item);
    void _delete_file(const Json& item);
    void _show_properties(const Json& item);
    static QString _format_size(double size);
    void _upload_file();
    void _upload_folder();
    void _upload_folder_complete(const QString& folder_name, int uploaded, int failed);
    void _download_file(const Json& item);
    QLineEdit* path_entry = nullptr;
    QScrollArea* file_list_frame = nullptr;
    QVBoxLayout* file_list_layout = nullptr;
    QWidget* upload_progress = nullptr;  // files done of the folder uploads running
    // Local files come from the administrator's dialogs (QFileDialog when
    // unset); tests answer in their place.
    std::function<QString()> choose_upload_file;
    std::function<QString()> choose_upload_folder;
    std::function<QString(const QString& proposed)> choose_save_file;
    double download_stall_timeout = 30.0;  // s without data before a download fails
    struct FilesState;
    std::shared_ptr<FilesState> files_state_;  // shared with the listing workers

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
    // Per client key: the tile's thumbnail label and the picture on it.
    QHash<QString, QPointer<QLabel>> thumb_labels_;
    QHash<QString, QPixmap> thumb_images_;
    std::unique_ptr<DiscoveryListener> discovery_listener_;
    QTimer* refresh_timer_ = nullptr;
    QTimer* thumbnail_timer_ = nullptr;
    bool destroyed_ = false;
};

}  // namespace bc::ui
