#pragma once
// ClientList: the sidebar's list of the roster's clients, one flat button
// "{mark} {hostname}" each (the whole name), in roster order. A click
// selects that client. The list is rebuilt whole whenever a client is
// added, so its marks and names show the state at the last addition.

#include <QScrollArea>

class QVBoxLayout;

namespace bc::ui {

class Workspace;

class ClientList : public QScrollArea {
    Q_OBJECT
public:
    ClientList(Workspace& workspace, QWidget* parent);

    QVBoxLayout* list_layout() const { return layout_; }

    void _update_client_list();

private:
    Workspace& workspace_;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace bc::ui
