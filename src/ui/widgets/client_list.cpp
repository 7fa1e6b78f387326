#include "widgets/client_list.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/client_tile.h"
#include "widgets/layouts.h"
#include "workspace/workspace.h"

namespace bc::ui {

ClientList::ClientList(Workspace& workspace, QWidget* parent)
    : QScrollArea(parent), workspace_(workspace) {
    setProperty("transparent", true);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    content->setAutoFillBackground(false);
    setWidget(content);

    layout_ = new QVBoxLayout(content);
    layout_->setContentsMargins(10, 0, 10, 10);
    layout_->setSpacing(4);
    layout_->addStretch(1);
    connect(&workspace_, &Workspace::client_added, this, &ClientList::_update_client_list);
}

void ClientList::_update_client_list() {
    clear_layout(layout_);
    layout_->setSpacing(2);
    for (ClientController* client : workspace_.controllers()) {
        auto* button = new QPushButton(
            status_mark(client->connected()) + QLatin1Char(' ') + client->hostname(), widget());
        button->setObjectName(QStringLiteral("clientListButton"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        const QPointer<ClientController> target(client);
        connect(button, &QPushButton::clicked, this, [this, target] {
            if (target) workspace_._select_client(target);
        });
        layout_->addWidget(button);
    }
    layout_->addStretch(1);
}

}  // namespace bc::ui
