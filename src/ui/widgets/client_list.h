#pragma once
// ClientList: the sidebar's list of the roster's clients, one flat button
// "{mark} {hostname}" each (the whole name), in roster order. A click
// selects that client.
//
// Each add appends the new client's button and brings every other button's
// mark and name up to date in place, so the list shows what a rebuild at
// the last addition would show without building it again.
// _update_client_list() is that whole rebuild: a new list replaces the old
// one as a whole.
//
// An entry follows its client's link as the workspace tells of its changes:
// "🟢 🔓 lab-pc-04" for a plain agent that gets only its ping
// (widgets/link_view.h). A right click asks for the client's menu.

#include <QScrollArea>
#include <vector>

class QVBoxLayout;

namespace bc {
class ClientController;
}

namespace bc::ui {

class EmojiButton;
class Workspace;

// "{mark} {hostname}", the text of a client's list entry.
QString list_entry_text(const ClientController& client);
// The same with the link's mark (may be empty) after the status.
QString list_entry_text(const ClientController& client, const QString& link_mark);

class ClientList : public QScrollArea {
    Q_OBJECT
  public:
    ClientList(Workspace& workspace, QWidget* parent);

    QVBoxLayout* list_layout() const { return layout_; }

    void _update_client_list();
    // The add of `client`, the roster's last one; a rebuild when the list
    // does not hold every client before it.
    void _append_client(ClientController* client);

  private:
    struct Entry {
        ClientController* client;
        EmojiButton* button;
    };
    // A new, empty list: its content widget and layout.
    QWidget* make_content();
    EmojiButton* make_button(ClientController* client, QWidget* content);
    QString entry_text(const ClientController& client) const;
    void follow_link(const QString& key);
    void follow_every_link();

    Workspace& workspace_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<Entry> entries_;  // in roster order
};

}  // namespace bc::ui
