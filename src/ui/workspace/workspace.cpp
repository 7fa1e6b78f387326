#include "workspace/workspace.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "net/agent_links.h"
#include "net/agent_transport.h"
#include "util/ui_post.h"

namespace bc::ui {

Workspace::Workspace(QWidget* window, std::shared_ptr<net::AgentTransport> transport,
                     WindowOptions options)
    : QObject(window),
      window_(window),
      transport_(std::move(transport)),
      links_(transport_->shared_links()),
      options_(std::move(options)) {
    // The links learn on whichever thread met the agent (a ping, an
    // announce, a handshake); the views hear of it on the UI thread, while
    // this window lives.
    const QPointer<QObject> guard(this);
    links_->on_change([guard, this](const QString& key, const net::AgentLink&) {
        post_to_ui(guard, [this, key] { Q_EMIT link_changed(key); });
    });
}

void Workspace::add_feature(Feature* feature) {
    if (feature) features_.emplace_back(feature);
}

void Workspace::for_each_feature(const std::function<void(Feature&)>& hook) const {
    const std::vector<QPointer<Feature>> features = features_;
    for (const QPointer<Feature>& feature : features)
        if (feature) hook(*feature);
}

ClientController* Workspace::controller(const QString& key) const {
    for (ClientController* client : controllers_)
        if (client->key() == key) return client;
    return nullptr;
}

ClientController* Workspace::controller(const ClientPtr& connection) const {
    if (!connection) return nullptr;
    for (ClientController* client : controllers_)
        if (client->connection() == connection) return client;
    return nullptr;
}

ClientController* Workspace::add(const ClientPtr& connection) {
    if (!connection || !roster_.insert(connection)) return nullptr;
    auto* client = new ClientController(connection, this);
    controllers_.push_back(client);
    Q_EMIT client_added(client);
    return client;
}

bool Workspace::_add_client(const QString& host, int port) {
    if (!add_client_) return false;
    add_client_(host, port);
    return true;
}

void Workspace::set_add_client(std::function<void(const QString& host, int port)> add) {
    add_client_ = std::move(add);
}

void Workspace::notify_add_finished(const QString& key) { Q_EMIT add_finished(key); }

ClientPtr Workspace::selected_client() const {
    const ClientController* client = selected_.data();
    return client ? client->connection() : ClientPtr();
}

void Workspace::set_selected(ClientController* client) {
    selected_ = client;
    Q_EMIT selection_changed(client);
}

void Workspace::_select_client(ClientController* client) {
    set_selected(client);
    _refresh_all_data();
}

void Workspace::_refresh_all_data() {
    if (selected_.isNull()) return;
    for_each_feature([](Feature& feature) { feature.refresh_info(); });
    for_each_feature([](Feature& feature) { feature.refresh_listing(); });
}

void Workspace::request_remote_view(ClientController* client) {
    Q_EMIT remote_view_requested(client);
}

void Workspace::_show_message(const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Information, title, message, QMessageBox::Ok, window_);
    // Messages quote agents and files: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool Workspace::confirm(const QString& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), question,
                    QMessageBox::Yes | QMessageBox::No, window_);
    box.setTextFormat(Qt::PlainText);  // the question may name a remote file
    return box.exec() == QMessageBox::Yes;
}

void Workspace::ask_for_client_password(const QString& why) { Q_EMIT client_password_wanted(why); }

LinkView Workspace::link_view(const ClientController& client) const {
    return {links_->link(client.key()), links_->plain_allowed()};
}

void Workspace::set_plain_agents_allowed(bool setting) {
    links_->set_plain_allowed(setting || net::plain_agents_allowed_by_environment());
    Q_EMIT plain_agents_changed();
}

void Workspace::request_client_menu(ClientController* client, const QPoint& screen_pos) {
    if (client) Q_EMIT client_menu_requested(client, screen_pos);
}

void Workspace::register_command(Command command, QPushButton* button) {
    commands_[command] = button;
    connect(button, &QPushButton::clicked, this, [this, command] { run_command(command); });
}

QPushButton* Workspace::command_button(Command command) const {
    const auto it = commands_.find(command);
    return it == commands_.end() ? nullptr : it->second.data();
}

void Workspace::run_command(Command command) {
    bool taken = false;
    for_each_feature([&](Feature& feature) {
        if (!taken) taken = feature.run_command(command);
    });
}

void Workspace::tick_live_data() {
    for_each_feature([](Feature& feature) { feature.live_data_tick(); });
}

void Workspace::tick_thumbnails() {
    for_each_feature([](Feature& feature) { feature.thumbnail_tick(); });
}

void Workspace::shut_down() {
    for_each_feature([](Feature& feature) { feature.shut_down(); });
}

}  // namespace bc::ui
