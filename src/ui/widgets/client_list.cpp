#include "widgets/client_list.h"

#include <QVBoxLayout>

#include "client/client_controller.h"
#include "widgets/client_tile.h"
#include "widgets/emoji_text.h"
#include "workspace/workspace.h"

namespace bc::ui {

QString list_entry_text(const ClientController& client) {
    return list_entry_text(client, QString());
}

QString list_entry_text(const ClientController& client, const QString& link_mark) {
    QString text = status_mark(client.connected()) + QLatin1Char(' ');
    if (!link_mark.isEmpty()) text += link_mark + QLatin1Char(' ');
    return text + client.hostname();
}

ClientList::ClientList(Workspace& workspace, QWidget* parent)
    : QScrollArea(parent), workspace_(workspace) {
    setProperty("transparent", true);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(make_content());
    layout_->setSpacing(4);  // until the first client comes
    connect(&workspace_, &Workspace::client_added, this, &ClientList::_append_client);
    connect(&workspace_, &Workspace::link_changed, this, &ClientList::follow_link);
    connect(&workspace_, &Workspace::plain_agents_changed, this, &ClientList::follow_every_link);
}

QString ClientList::entry_text(const ClientController& client) const {
    return list_entry_text(client, link_mark(workspace_.link_view(client)));
}

void ClientList::follow_link(const QString& key) {
    for (const Entry& entry : entries_)
        if (entry.client->key() == key)
            entry.button->set_text_if_changed(entry_text(*entry.client));
}

void ClientList::follow_every_link() {
    for (const Entry& entry : entries_)
        entry.button->set_text_if_changed(entry_text(*entry.client));
}

QWidget* ClientList::make_content() {
    // Made in the viewport, where setWidget() would move it.
    auto* content = new QWidget(viewport());
    content->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(content);
    layout_->setContentsMargins(10, 0, 10, 10);
    layout_->setSpacing(2);
    layout_->addStretch(1);
    return content;
}

EmojiButton* ClientList::make_button(ClientController* client, QWidget* content) {
    auto* button = new EmojiButton(entry_text(*client), content);
    button->setObjectName(QStringLiteral("clientListButton"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    const QPointer<ClientController> target(client);
    connect(button, &QPushButton::clicked, this, [this, target] {
        if (target) workspace_._select_client(target);
    });
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button, &QWidget::customContextMenuRequested, this,
            [this, button, target](const QPoint& pos) {
                if (target) workspace_.request_client_menu(target, button->mapToGlobal(pos));
            });
    return button;
}

void ClientList::_update_client_list() {
    // The new list is built apart and then takes the old one's place whole;
    // the old one goes when control is back in the event loop (the click
    // being handled may be one of its buttons').
    entries_.clear();
    QWidget* content = make_content();
    for (ClientController* client : workspace_.controllers()) {
        EmojiButton* button = make_button(client, content);
        layout_->insertWidget(layout_->count() - 1, button);
        entries_.push_back({client, button});
    }
    if (QWidget* old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    setWidget(content);
}

void ClientList::_append_client(ClientController* client) {
    const std::vector<ClientController*>& roster = workspace_.controllers();
    bool in_step =
        !roster.empty() && roster.back() == client && entries_.size() + 1 == roster.size();
    for (std::size_t i = 0; in_step && i < entries_.size(); ++i)
        in_step = entries_[i].client == roster[i];
    if (!in_step) {
        _update_client_list();
        return;
    }
    for (const Entry& entry : entries_)
        entry.button->set_text_if_changed(entry_text(*entry.client));
    layout_->setSpacing(2);
    EmojiButton* button = make_button(client, widget());
    layout_->insertWidget(layout_->count() - 1, button);
    entries_.push_back({client, button});
}

}  // namespace bc::ui
