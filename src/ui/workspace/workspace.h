#pragma once
// Workspace: what every feature of the main window shares.
//
// The main window owns one and hands it to each feature it builds. A
// feature reaches the rest of the console only through it: the roster and
// each client's controller, the selected client, the message box and the
// toolbar's buttons. Features never include the main window's header.
//
//   transport()        the agent transport every client is made with
//   roster()           the clients' connections, for workers (thread-safe)
//   controllers()      the clients' controllers in roster order (UI thread)
//   add(connection)    inserts a new client; emits client_added
//   _add_client()      the roster's add of a host and port, as the manual
//                      connect runs it (registered by the roster's feature);
//                      add_finished(key) when it has ended
//   _select_client()   a click on a client: selects it, then asks every
//                      feature to refresh what it shows of it
//   ask_for_client_password()  start-up has no client password to give
//   links()            what the console knows of each agent's key (the
//                      transport's); link_changed(key) when one changes,
//                      plain_agents_changed() when the setting does
//   request_client_menu()  a context-menu request on a client's tile or
//                      list entry: client_menu_requested()
//
// The window also hands it every feature it builds (add_feature), and the
// workspace runs their hooks (features/feature.h) for the whole window: the
// selection's refreshes, the two ticks, the buttons' clicks and the end.
// Signals are emitted by the workspace alone; a feature that has news for
// the others calls the function that emits it.
//
// UI thread only, except roster().

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "client/client_controller.h"
#include "features/feature.h"
#include "roster/roster.h"
#include "util/settings.h"
#include "widgets/link_view.h"

class QPoint;
class QWidget;

namespace bc::net {
class AgentLinks;
class AgentTransport;
}  // namespace bc::net

namespace bc::ui {

struct WindowOptions {
    // Runs with each tab's title just before that tab's content builder.
    // Tests use it to make one builder fail.
    std::function<void(const QString& title)> before_tab_build;
    // The UDP port of the discovery listener; 0 or less: no listener. Tests
    // of other features pass 0, tests of discovery a free port.
    int discovery_port = DISCOVERY_PORT;
    // The address it binds; empty: all interfaces.
    QString discovery_address = bc::discovery_address();
    // The sleep of the USB polling thread after each poll cycle, in ms; 0
    // or less: no polling thread. Tests that drive the cycles themselves
    // pass 0.
    int usb_poll_interval_ms = 3000;
};

class Workspace : public QObject {
    Q_OBJECT
  public:
    // `transport` (never null): start-up's, which holds the client password.
    Workspace(QWidget* window, std::shared_ptr<net::AgentTransport> transport,
              WindowOptions options);

    QWidget* window() const { return window_; }
    const WindowOptions& options() const { return options_; }

    // --- the features, whose hooks the workspace runs ---
    // Not owned: a feature that is gone is left out.
    void add_feature(Feature* feature);

    // --- the agents and the roster ---
    // What a new client is made with (thread-safe; workers hold it by
    // shared_ptr, as they hold clients).
    const std::shared_ptr<net::AgentTransport>& transport() const { return transport_; }
    Roster& roster() { return roster_; }
    const Roster& roster() const { return roster_; }
    // Every client's controller, in roster order.
    const std::vector<ClientController*>& controllers() const { return controllers_; }
    ClientController* controller(const QString& key) const;
    ClientController* controller(const ClientPtr& connection) const;
    // Inserts a client the roster does not hold yet and makes its controller;
    // null (and nothing changes) when the key is known.
    ClientController* add(const ClientPtr& connection);
    // The roster's add: pings the agent on a worker, then inserts it and,
    // when it answered, selects it; adds run one at a time in the order
    // asked for, and each ends with add_finished(key). Nothing (and no
    // signal) when the key is known already. The roster's feature registers
    // it; false when none did.
    bool _add_client(const QString& host, int port = DEFAULT_PORT);
    void set_add_client(std::function<void(const QString& host, int port)> add);
    // The roster's feature tells of an add that has ended: add_finished(key).
    void notify_add_finished(const QString& key);

    // --- the selected client ---
    ClientController* selected() const { return selected_; }
    ClientPtr selected_client() const;
    void set_selected(ClientController* client);
    void _select_client(ClientController* client);
    // Every feature's refresh_info(), then every feature's refresh_listing();
    // nothing without a selected client.
    void _refresh_all_data();
    // A double-click on a client: remote_view_requested(client).
    void request_remote_view(ClientController* client);

    // --- shared services ---
    // The modal information box over the window.
    void _show_message(const QString& title, const QString& message);
    // The yes/no question "Confirm" over the window; true on Yes.
    bool confirm(const QString& question);
    // The console has no client password (`why` says why: none kept, no
    // keyring): client_password_wanted(why), which 🔑 Console key answers.
    void ask_for_client_password(const QString& why);

    // --- the links to the agents ---
    net::AgentLinks& links() const { return *links_; }
    // The client's link as the room views show it.
    LinkView link_view(const ClientController& client) const;
    // The setting "Allow agents without a key (sends the client password in
    // clear)", applied at once (BRINDLECOVE_PLAIN_AGENTS=allow allows them
    // whatever it says); plain_agents_changed().
    void set_plain_agents_allowed(bool setting);
    // A right click on a client's tile or list entry: client_menu_requested().
    void request_client_menu(ClientController* client, const QPoint& screen_pos);

    // --- the shell's buttons, registered by the window as it builds them ---
    // A click runs the command: the first feature whose run_command() takes it.
    void register_command(Command command, QPushButton* button);
    QPushButton* command_button(Command command) const;
    void set_url_entry(QLineEdit* entry) { url_entry_ = entry; }
    QLineEdit* url_entry() const { return url_entry_; }
    void run_command(Command command);

    // --- the window's clocks and its end, passed on to every feature ---
    void tick_live_data();
    void tick_thumbnails();
    void shut_down();

  Q_SIGNALS:
    // An add asked for by _add_client() has ended: the client is in the
    // roster (answering or not), or was there already by its turn.
    void add_finished(const QString& key);
    // A client was inserted into the roster.
    void client_added(bc::ClientController* client);
    // The selected client changed (also to none).
    void selection_changed(bc::ClientController* client);
    // A double-click on a client's tile: open its remote view.
    void remote_view_requested(bc::ClientController* client);
    // Start-up found no client password for a start within the session.
    void client_password_wanted(const QString& why);
    // The link to the agent at `key` ("host:port") changed kind or offers
    // another key.
    void link_changed(const QString& key);
    // Plain agents were allowed or refused.
    void plain_agents_changed();
    void client_menu_requested(bc::ClientController* client, const QPoint& screen_pos);

  private:
    // Runs `hook` on every feature still there, in the order they were
    // added. Over a copy: a hook may run a nested event loop (a message
    // box), in which features can come and go.
    void for_each_feature(const std::function<void(Feature&)>& hook) const;

    QWidget* window_;
    std::shared_ptr<net::AgentTransport> transport_;
    std::shared_ptr<net::AgentLinks> links_;
    WindowOptions options_;
    std::vector<QPointer<Feature>> features_;
    Roster roster_;
    std::vector<ClientController*> controllers_;
    QPointer<ClientController> selected_;
    std::map<Command, QPointer<QPushButton>> commands_;
    QPointer<QLineEdit> url_entry_;
    std::function<void(const QString& host, int port)> add_client_;
};

}  // namespace bc::ui
