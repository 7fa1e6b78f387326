#include "workspace/workspace.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace bc::ui {

Workspace::Workspace(QWidget* window, WindowOptions options)
    : QObject(window), window_(window), options_(std::move(options)) {}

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
    // A copy: a refresh may register or drop others (a message box runs a
    // nested event loop).
    const auto refreshers = refreshers_;
    for (const auto& [step, refresher] : refreshers)
        if (refresher.context) refresher.refresh();
}

void Workspace::on_refresh(Refresh step, QObject* context, std::function<void()> refresh) {
    refreshers_.emplace(step, Refresher{context, std::move(refresh)});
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

void Workspace::register_command(Command command, QPushButton* button) {
    commands_[command] = button;
}

QPushButton* Workspace::command_button(Command command) const {
    const auto it = commands_.find(command);
    return it == commands_.end() ? nullptr : it->second.data();
}

void Workspace::on_command(Command command, QObject* context, std::function<void()> action) {
    if (QPushButton* button = command_button(command))
        connect(button, &QPushButton::clicked, context, std::move(action));
}

void Workspace::set_background(Background which, std::function<void()> start) {
    background_[which] = std::move(start);
}

std::function<void()> Workspace::background(Background which) const {
    const auto it = background_.find(which);
    return it == background_.end() ? std::function<void()>() : it->second;
}

void Workspace::tick_live_data() { Q_EMIT live_data_tick(); }

void Workspace::tick_thumbnails() { Q_EMIT thumbnail_tick(); }

void Workspace::shut_down() { Q_EMIT shutting_down(); }

}  // namespace bc::ui
