#pragma once
// AgentKeyTool: a client's menu (a right click on its tile or its list
// entry) and what it offers for the agent's key.
//
// An agent whose key changed is reached no more (net/agent_links.h): its
// menu offers "Accept the new key…", which shows the pinned and the offered
// fingerprints and asks "Confirm" (No unless the administrator says Yes),
// then pins the offered key in the pinned one's place. A key offered
// meanwhile that is not the one shown is not accepted. A client whose link
// is as it should be has no menu.

#include <QPoint>
#include <QString>

#include "features/feature.h"
#include "net/agent_links.h"

class QWidget;

namespace bc {
class ClientController;
}

namespace bc::ui {

class PopupMenu;
class Workspace;

// The question that "Accept the new key…" asks about `link` (Changed).
QString accept_key_question(const net::AgentLink& link, const QString& name, const QString& host);

class AgentKeyTool : public Feature {
    Q_OBJECT
  public:
    AgentKeyTool(Workspace& workspace, QWidget* window);

    // The client's menu at `screen_pos`; null when it has nothing to offer.
    PopupMenu* _show_client_menu(ClientController* client, const QPoint& screen_pos);
    // Asks, then accepts the key the client's agent offers now.
    void _accept_new_key(ClientController* client);

  private:
    Workspace& workspace_;
    QWidget* window_;
};

}  // namespace bc::ui
