// The roster's actions: manual connect, adding a client, the sidebar list,
// the tile grid, the selection and the thumbnail refresh.
//
// Everything here runs on the UI thread except the thumbnail fetch, which
// runs on a worker of its own per client and comes back by post_to_ui().

#include <QByteArray>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLayoutItem>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "dialogs/connect_dialog.h"
#include "main_window.h"
#include "util/console.h"
#include "util/json_field.h"
#include "util/ui_post.h"
#include "util/workers.h"
#include "widgets/client_tile.h"

namespace bc::ui {
namespace {

constexpr const char* kThumbnailEndpoint = "/api/screen/thumbnail?width=230&height=150";
constexpr double kThumbnailTimeout = 8.0;  // s
constexpr int kErrorLength = 30;           // characters of an error shown on a tile

// Empties a layout; its widgets go at once from the widget tree and are
// deleted when control is back in the event loop (one of them may be the
// tile or button whose click is running right now).
void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear_layout(inner);
        }
        delete item;
    }
}

// "⚠️ {short}": the error whole up to 30 characters, else its first 30 and "...".
QString thumbnail_error_text(const QString& error) {
    const QString cut = first_chars(error, kErrorLength);
    return QStringLiteral("⚠️ ") + (cut.size() < error.size() ? cut + QStringLiteral("...") : cut);
}

// Base64 text (line breaks and blanks allowed) to an image; throws with the
// text to show when either step fails.
QImage decode_thumbnail(const std::string& base64) {
    QByteArray text;
    text.reserve(static_cast<qsizetype>(base64.size()));
    for (char c : base64)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text.append(c);
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw std::runtime_error("Invalid Base64 in thumbnail");
    QImage image;
    if (!image.loadFromData(*decoded)) throw std::runtime_error("Thumbnail is not an image");
    return image;
}

// One thumbnail fetch for one client, on a worker thread. The window is
// reached only through the guard, on the UI thread.
void fetch_thumbnail(const ClientPtr& client, const QPointer<QObject>& guard) {
    std::unique_lock lock(client->fetch_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;  // the previous fetch still runs: sit this turn out

    auto show_error = [&](const QString& error) {
        post_to_ui(guard, [guard, client, error] {
            if (auto* window = qobject_cast<BrindlecoveAdmin*>(guard.data()))
                window->_show_thumbnail_error(client, error);
        });
    };

    try {
        const Json reply = client->api_call(QString::fromLatin1(kThumbnailEndpoint),
                                            QStringLiteral("GET"), nullptr, kThumbnailTimeout);
        if (!reply.is_object()) throw std::runtime_error("Reply is not a JSON object");

        if (field(reply, "success", false)) {
            const auto it = reply.find("thumbnail");
            if (it == reply.end() || it->is_null()) return;
            if (!it->is_string()) throw std::runtime_error("Thumbnail is not Base64 text");
            const std::string& base64 = it->get_ref<const std::string&>();
            if (base64.empty()) return;
            const QImage image = decode_thumbnail(base64);
            post_to_ui(guard, [guard, client, image] {
                if (auto* window = qobject_cast<BrindlecoveAdmin*>(guard.data()))
                    window->_update_thumbnail(client, QPixmap::fromImage(image));
            });
            return;
        }

        const QString error = reply.empty()
                                  ? QStringLiteral("No response")
                                  : QString::fromStdString(field(reply, "error", "Unknown error"));
        if (error.contains(QLatin1String("connection"), Qt::CaseInsensitive) ||
            error.contains(QLatin1String("pool"), Qt::CaseInsensitive))
            client->connected = false;
        show_error(error);
    } catch (const std::exception& e) {
        client->connected = false;
        show_error(QString::fromUtf8(e.what()));
    } catch (...) {
        client->connected = false;
        show_error(QStringLiteral("Unknown error"));
    }
}

}  // namespace

void BrindlecoveAdmin::_show_connect_dialog() {
    const std::optional<ConnectTarget> target = ConnectDialog::ask(this);
    if (target) _add_client(target->host, target->port);
}

void BrindlecoveAdmin::_add_client(const QString& host, int port) {
    const QString address = QStringLiteral("%1:%2").arg(host).arg(port);
    if (clients.contains(address)) return;

    auto client = std::make_shared<ClientConnection>(host, port);
    console_line(QStringLiteral("Attempting to connect to %1...").arg(address));

    // On the UI thread, which waits for it (at most the ping's time-out).
    if (client->ping()) {
        console_line(QStringLiteral("✓ Successfully connected to %1 (%2)")
                         .arg(client->hostname(), address));
        clients.insert(client);
        _update_client_list();
        _update_tiles();
        selected_client = client;
        _update_selected_label();
        return;
    }

    console_line(QStringLiteral("✗ Failed to connect to %1 - adding to list anyway for debugging")
                     .arg(address));
    console_line("  Note: If using VirtualBox NAT, the guest IP 10.0.2.x is not reachable from host.");
    console_line("  Use 'Bridged Adapter' or 'Port Forwarding' in VirtualBox network settings.");
    client->set_hostname(host + QStringLiteral(" (unreachable)"));
    client->connected = false;
    clients.insert(client);
    _update_client_list();
    _update_tiles();
}

void BrindlecoveAdmin::_update_client_list() {
    if (!client_list_layout) return;
    clear_layout(client_list_layout);
    client_list_layout->setSpacing(2);
    QWidget* list = client_list_frame ? client_list_frame->widget() : nullptr;
    for (const ClientPtr& client : clients.snapshot()) {
        auto* button = new QPushButton(
            status_mark(client->connected.load()) + QLatin1Char(' ') + client->hostname(), list);
        button->setObjectName(QStringLiteral("clientListButton"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, client] { _select_client(client); });
        client_list_layout->addWidget(button);
    }
    client_list_layout->addStretch(1);
}

void BrindlecoveAdmin::_update_tiles() {
    if (!tiles_layout) return;
    if (no_clients_label) no_clients_label->hide();
    clear_layout(tiles_layout);

    const std::vector<ClientPtr> roster = clients.snapshot();
    if (roster.empty()) {
        if (no_clients_label) no_clients_label->show();
        return;
    }
    // 5 px of space around each tile.
    tiles_layout->setContentsMargins(5, 5, 5, 5);
    tiles_layout->setHorizontalSpacing(10);
    tiles_layout->setVerticalSpacing(10);
    for (std::size_t i = 0; i < roster.size(); ++i) {
        const int index = static_cast<int>(i);
        tiles_layout->addWidget(_create_client_tile(roster[i]), index / GRID_COLS,
                                index % GRID_COLS);
    }
}

QWidget* BrindlecoveAdmin::_create_client_tile(const ClientPtr& client) {
    QWidget* parent = tiles_frame ? tiles_frame->widget() : nullptr;
    auto* tile = new ClientTile(client->connected.load(), client->hostname(), client->ip_address,
                                parent);
    connect(tile, &ClientTile::clicked, this, [this, client] { _select_client(client); });
    connect(tile, &ClientTile::double_clicked, this, [this, client] { _open_vnc(client); });

    const QString key = client->key();
    thumb_labels_.insert(key, QPointer<QLabel>(tile->thumbnail_label()));
    thumb_images_.remove(key);
    return tile;
}

void BrindlecoveAdmin::_select_client(const ClientPtr& client) {
    selected_client = client;
    _update_selected_label();
    _refresh_all_data();
}

void BrindlecoveAdmin::_update_selected_label() {
    if (!selected_label) return;
    if (selected_client) {
        selected_label->setText(QStringLiteral("Selected: %1 (%2)")
                                    .arg(selected_client->hostname(), selected_client->ip_address));
    } else {
        selected_label->setText(QStringLiteral("No client selected"));
    }
}

void BrindlecoveAdmin::_refresh_all_data() {
    if (!selected_client) return;
    _refresh_system_info();
    _refresh_files();
}

void BrindlecoveAdmin::_refresh_all_thumbnails() {
    try {
        const QPointer<QObject> guard(this);
        for (const ClientPtr& client : clients.snapshot()) {
            if (!client->connected.load() || !thumb_label(client)) continue;
            start_worker([client, guard] { fetch_thumbnail(client, guard); });
        }
    } catch (const std::exception& e) {
        console_line(std::string("[Thumbnail] Refresh loop error: ") + e.what());
    }
}

void BrindlecoveAdmin::_update_thumbnail(const ClientPtr& client, const QPixmap& picture) {
    try {
        QLabel* label = thumb_label(client);
        if (!label) return;
        thumb_images_.insert(client->key(), picture);
        label->setPixmap(picture);  // replaces the text
    } catch (...) {
        // A tile that cannot show its picture keeps what it shows.
    }
}

void BrindlecoveAdmin::_show_thumbnail_error(const ClientPtr& client, const QString& error) {
    try {
        QLabel* label = thumb_label(client);
        if (!label) return;
        thumb_images_.remove(client->key());
        label->setText(thumbnail_error_text(error));  // replaces the picture
    } catch (...) {
        // A tile that cannot show the error keeps what it shows.
    }
}

QLabel* BrindlecoveAdmin::thumb_label(const ClientPtr& client) const {
    if (!client) return nullptr;
    return thumb_labels_.value(client->key()).data();
}

QPixmap BrindlecoveAdmin::thumb_image(const ClientPtr& client) const {
    if (!client) return {};
    return thumb_images_.value(client->key());
}

}  // namespace bc::ui
