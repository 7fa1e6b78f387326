#pragma once
// ClientTile: one client on the Overview tab, TILE_WIDTH x (TILE_HEIGHT + 40)
// px: the picture area with the thumbnail label, the name line
// "{mark} {first 15 characters of the host name}" and the address line.
//
// The tile is a view of the client's controller: its mark and name are
// taken when it is built and again at refresh_name() (the Overview calls it
// at every add), its thumbnail label follows the controller's thumbnail
// from then on (a picture at its own size, or "⚠️ {short}" for an error).
// The emoji of the name line and of "📺 Loading..." are drawn from pixmaps
// rendered once (widgets/emoji_text.h); the labels' texts are the whole
// texts all the same.
//
// A left click on any of its five pieces (tile, picture area, thumbnail
// label, name line, address line) emits clicked(), a double-click
// double_clicked().

#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "client/client_controller.h"
#include "widgets/emoji_text.h"

class QLabel;

namespace bc::ui {

// "🟢" for a connected client, "🔴" otherwise.
QString status_mark(bool connected);

// The first n characters of text, counted as Unicode code points.
QString first_chars(const QString& text, int n);

// "{mark} {first 15 characters of the host name}", the tile's name line.
QString tile_name_text(bool connected, const QString& hostname);

// "⚠️ {short}": the error whole up to 30 characters, else its first 30 and "...".
QString thumbnail_error_text(const QString& error);

class ClientTile : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kNameLength = 15;

    static constexpr int kErrorLength = 30;

    ClientTile(ClientController* client, QWidget* parent = nullptr);

    ClientController* client() const { return client_; }

    QFrame* picture_area() const { return picture_; }
    QLabel* thumbnail_label() const { return thumbnail_; }
    QLabel* name_label() const { return name_; }
    QLabel* address_label() const { return address_; }
    // The picture on the thumbnail label; null while it shows a text.
    QPixmap picture() const;

    // Brings the name line up to the client's mark and host name; true
    // when it changed.
    bool refresh_name();

    // Shows a fetched picture without text; shows an error's short text
    // without the picture. UI thread; a failure keeps what the tile shows.
    void _update_thumbnail(const QPixmap& picture);
    void _show_thumbnail_error(const QString& error);

  Q_SIGNALS:
    void clicked();
    void double_clicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    // True when the event was a left press or double-click (and was reported).
    bool report(QEvent* event);
    void follow_controller();

    QPointer<ClientController> client_;
    QFrame* picture_ = nullptr;
    EmojiLabel* thumbnail_ = nullptr;
    EmojiLabel* name_ = nullptr;
    QLabel* address_ = nullptr;
};

}  // namespace bc::ui
