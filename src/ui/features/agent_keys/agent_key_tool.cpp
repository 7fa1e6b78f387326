#include "features/agent_keys/agent_key_tool.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "client/client_controller.h"
#include "net/client_connection.h"
#include "util/console.h"
#include "util/printable.h"
#include "widgets/link_view.h"
#include "widgets/popup_menu.h"
#include "workspace/workspace.h"

namespace bc::ui {

QString accept_key_question(const net::AgentLink& link, const QString& name, const QString& host) {
    return printable(net::changed_key_message(name, host)) +
           QStringLiteral(
               ".\n\nPinned key:   %1\nOffered key: %2\n\n"
               "Accept the offered key? Compare it first with the one the agent prints "
               "(brindlecove-agent --fingerprint): a key that changed for no reason you know "
               "(a new installation, a new key_dir) may be another machine answering in its "
               "place.")
               .arg(link.fingerprint, link.offered);
}

AgentKeyTool::AgentKeyTool(Workspace& workspace, QWidget* window)
    : Feature(window), workspace_(workspace), window_(window) {
    connect(&workspace_, &Workspace::client_menu_requested, this, &AgentKeyTool::_show_client_menu);
}

PopupMenu* AgentKeyTool::_show_client_menu(ClientController* client, const QPoint& screen_pos) {
    if (!client || workspace_.links().link(client->key()).kind != net::AgentLink::Kind::Changed)
        return nullptr;
    const QPointer<ClientController> target(client);
    auto* menu = new PopupMenu(window_, this, QStringLiteral("clientMenu"),
                               {{QStringLiteral("Accept the new key…"), [this, target] {
                                     if (target) _accept_new_key(target);
                                 }}});
    menu->open_at(screen_pos);
    return menu;
}

void AgentKeyTool::_accept_new_key(ClientController* client) {
    net::AgentLinks& links = workspace_.links();
    const QString key = client->key();
    const QString host = client->connection()->host;
    const net::AgentLink shown = links.link(key);
    if (shown.kind != net::AgentLink::Kind::Changed) return;  // settled while the menu was open
    const QString name = link_message_name(shown, client->hostname(), host);

    QMessageBox question(QMessageBox::Question, QStringLiteral("Confirm"),
                         accept_key_question(shown, name, host), QMessageBox::Yes | QMessageBox::No,
                         window_);
    question.setTextFormat(Qt::PlainText);  // the name is the agent's
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) return;

    // What the administrator compared is what gets pinned, or nothing.
    const net::AgentLink now = links.link(key);
    if (now.kind != net::AgentLink::Kind::Changed || now.offered != shown.offered) {
        workspace_._show_message(
            QStringLiteral("Error"),
            QStringLiteral("The key %1 (%2) offers changed while you looked: nothing was "
                           "accepted.")
                .arg(printable(name), printable(host)));
        return;
    }
    if (const Result<void> accepted = links.accept_offered_key(key); !accepted) {
        workspace_._show_message(
            QStringLiteral("Error"),
            QStringLiteral("Could not accept the new key of %1 (%2): %3")
                .arg(printable(name), printable(host), printable(accepted.error())));
        return;
    }
    console_line(QStringLiteral("[Network] New key of %1 (%2) accepted: %3")
                     .arg(printable(name), printable(host), shown.offered));
}

}  // namespace bc::ui
