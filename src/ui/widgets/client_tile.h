#pragma once
// ClientTile: one client on the Overview tab, TILE_WIDTH x (TILE_HEIGHT + 40)
// px: the picture area with the thumbnail label, the name line
// "{mark} {first 15 characters of the host name}" and the address line.
// A plain agent that gets only its ping (widgets/link_view.h) has "🔓"
// after its mark: "🟢 🔓 lab-pc-04".
//
// The tile is a view of the client's controller: its mark and name are
// taken when it is built and again at refresh_name() (the Overview calls it
// at every add), its thumbnail label follows the controller's thumbnail
// from then on (a picture at its own size, or "⚠️ {short}" for an error).
// The emoji of the name line and of "📺 Loading..." are drawn from pixmaps
// rendered once (widgets/emoji_text.h); the labels' texts are the whole
// texts all the same.
//
// Its link (set_link(), at every change the workspace tells of) gives the
// name line its "🔓", and a changed key shows on the thumbnail label, whole,
// in place of any thumbnail or error until the key is accepted; then the
// tile starts again from "📺 Loading...". The transport's refusals shown as
// a fetch's error are shown whole too.
//
// A left click on any of its five pieces (tile, picture area, thumbnail
// label, name line, address line) emits clicked(), a double-click
// double_clicked(); a context-menu request on any of them menu_requested().

#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "client/client_controller.h"
#include "widgets/emoji_text.h"
#include "widgets/link_view.h"

class QLabel;

namespace bc::ui {

// "🟢" for a connected client, "🔴" otherwise.
QString status_mark(bool connected);

// The first n characters of text, counted as Unicode code points.
QString first_chars(const QString& text, int n);

// "{mark} {first 15 characters of the host name}", the tile's name line.
QString tile_name_text(bool connected, const QString& hostname);
// The same with the link's mark (link_mark(), may be empty) after the status.
QString tile_name_text(bool connected, const QString& hostname, const QString& link_mark);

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

    // What the tile shows of the client's link from now on.
    void set_link(const LinkView& view);
    const LinkView& link() const { return link_; }
    // Whether the thumbnail label shows the link's refusal (a changed key).
    bool refused() const { return refused_; }

    // Shows a fetched picture without text; shows an error's short text
    // without the picture. UI thread; a failure keeps what the tile shows.
    void _update_thumbnail(const QPixmap& picture);
    void _show_thumbnail_error(const QString& error);

  Q_SIGNALS:
    void clicked();
    void double_clicked();
    void menu_requested(const QPoint& screen_pos);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // True when the event was a left press or double-click (and was reported).
    bool report(QEvent* event);
    void follow_controller();
    // A text that may be long: word-wrapped in the picture area.
    void show_whole(const QString& text);
    void show_line(const QString& text);

    QPointer<ClientController> client_;
    QFrame* picture_ = nullptr;
    EmojiLabel* thumbnail_ = nullptr;
    EmojiLabel* name_ = nullptr;
    QLabel* address_ = nullptr;
    LinkView link_;
    bool refused_ = false;
};

}  // namespace bc::ui
