#include "widgets/client_tile.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "theme.h"
#include "util/printable.h"
#include "util/settings.h"
#include "widgets/emoji_text.h"

namespace bc::ui {

QString status_mark(bool connected) {
    return connected ? QStringLiteral("🟢") : QStringLiteral("🔴");
}

QString first_chars(const QString& text, int n) {
    qsizetype end = 0;
    for (int count = 0; count < n && end < text.size(); ++count) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QString tile_name_text(bool connected, const QString& hostname) {
    return tile_name_text(connected, hostname, QString());
}

QString tile_name_text(bool connected, const QString& hostname, const QString& link_mark) {
    QString text = status_mark(connected) + QLatin1Char(' ');
    if (!link_mark.isEmpty()) text += link_mark + QLatin1Char(' ');
    return text + first_chars(hostname, ClientTile::kNameLength);
}

QString thumbnail_error_text(const QString& error) {
    const QString cut = first_chars(error, ClientTile::kErrorLength);
    return QStringLiteral("⚠️ ") +
           (cut.size() < error.size() ? cut + QStringLiteral("...") : cut);
}

ClientTile::ClientTile(ClientController* client, QWidget* parent)
    : QFrame(parent), client_(client) {
    const QString address = client->ip_address();
    setObjectName(QStringLiteral("clientTile"));
    setFixedSize(TILE_WIDTH, TILE_HEIGHT + 40);
    setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(0);

    picture_ = new QFrame(this);
    picture_->setObjectName(QStringLiteral("tilePicture"));
    picture_->setFixedSize(TILE_WIDTH - 10, TILE_HEIGHT - 15);
    auto* picture_layout = new QVBoxLayout(picture_);
    picture_layout->setContentsMargins(0, 0, 0, 0);
    thumbnail_ = new EmojiLabel(QStringLiteral("📺 Loading..."), picture_);
    thumbnail_->setAlignment(Qt::AlignCenter);
    style_label(thumbnail_, 11, false, QStringLiteral("text_secondary"));
    picture_layout->addWidget(thumbnail_);
    layout->addWidget(picture_, 0, Qt::AlignHCenter);
    layout->addSpacing(2);

    name_ = new EmojiLabel(tile_name_text(client->connected(), client->hostname()), this);
    name_->setAlignment(Qt::AlignCenter);
    style_label(name_, 11, true, QStringLiteral("text"));
    layout->addWidget(name_);

    address_ = new QLabel(address, this);
    address_->setAlignment(Qt::AlignCenter);
    style_label(address_, 9, false, QStringLiteral("text_secondary"));
    layout->addWidget(address_);
    layout->addStretch(1);

    for (QWidget* piece : {static_cast<QWidget*>(picture_), static_cast<QWidget*>(thumbnail_),
                           static_cast<QWidget*>(name_), static_cast<QWidget*>(address_)})
        piece->installEventFilter(this);

    // A new tile starts from "📺 Loading..." and shows each outcome after it.
    client->clear_thumbnail();
    connect(client, &ClientController::thumbnail_changed, this, &ClientTile::follow_controller);
}

bool ClientTile::refresh_name() {
    const ClientController* client = client_.data();
    return client && name_->set_text_if_changed(
                         tile_name_text(client->connected(), client->hostname(), link_mark(link_)));
}

void ClientTile::set_link(const LinkView& view) {
    link_ = view;
    refresh_name();
    ClientController* client = client_.data();
    if (!client) return;
    const QString refusal = link_refusal_text(link_, *client);
    if (!refusal.isEmpty()) {
        refused_ = true;
        show_whole(QStringLiteral("⚠️ ") + refusal);
    } else if (refused_) {
        // Accepted: what the tile showed before the refusal is long gone.
        refused_ = false;
        client->clear_thumbnail();
        show_line(QStringLiteral("📺 Loading..."));
    }
}

void ClientTile::show_whole(const QString& text) {
    thumbnail_->setWordWrap(true);
    thumbnail_->setText(text);
}

void ClientTile::show_line(const QString& text) {
    thumbnail_->setWordWrap(false);
    thumbnail_->setText(text);
}

void ClientTile::follow_controller() {
    const ClientController* client = client_.data();
    if (!client || refused_) return;
    if (!client->thumbnail().isNull())
        // The pixmap shares the picture's pixels (24 bits for an opaque
        // one) instead of converting them into a copy of the screen's format.
        _update_thumbnail(QPixmap::fromImage(client->thumbnail(), Qt::NoFormatConversion));
    else if (!client->thumbnail_error().isEmpty())
        _show_thumbnail_error(client->thumbnail_error());
}

QPixmap ClientTile::picture() const { return thumbnail_->pixmap(); }

void ClientTile::_update_thumbnail(const QPixmap& picture) {
    try {
        thumbnail_->setWordWrap(false);
        thumbnail_->setPixmap(picture);  // replaces the text
    } catch (...) {
        // A tile that cannot show its picture keeps what it shows.
    }
}

void ClientTile::_show_thumbnail_error(const QString& error) {
    try {
        // Replaces the picture. A refusal of the link says what to do: whole.
        const ClientController* client = client_.data();
        if (client && is_link_refusal(error, link_.link, *client))
            show_whole(QStringLiteral("⚠️ ") + printable(error));
        else
            show_line(thumbnail_error_text(error));
    } catch (...) {
        // A tile that cannot show the error keeps what it shows.
    }
}

bool ClientTile::report(QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    event->accept();
    if (event->type() == QEvent::MouseButtonPress)
        Q_EMIT clicked();
    else
        Q_EMIT double_clicked();
    return true;
}

bool ClientTile::eventFilter(QObject* watched, QEvent* event) {
    if (report(event)) return true;
    return QFrame::eventFilter(watched, event);
}

void ClientTile::mousePressEvent(QMouseEvent* event) {
    if (!report(event)) QFrame::mousePressEvent(event);
}

void ClientTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!report(event)) QFrame::mouseDoubleClickEvent(event);
}

void ClientTile::contextMenuEvent(QContextMenuEvent* event) {
    // The pieces pass theirs up to the tile.
    event->accept();
    Q_EMIT menu_requested(event->globalPos());
}

}  // namespace bc::ui
