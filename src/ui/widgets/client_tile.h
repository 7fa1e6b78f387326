#pragma once
// ClientTile: one client on the Overview tab, TILE_WIDTH x (TILE_HEIGHT + 40)
// px: the picture area with the thumbnail label, the name line
// "{mark} {first 15 characters of the host name}" and the address line.
//
// The tile is only a view: it is built from the client's state at the time
// of the rebuild and reports the mouse. A left click on any of its five
// pieces (tile, picture area, thumbnail label, name line, address line)
// emits clicked(), a double-click double_clicked().

#include <QFrame>
#include <QString>

class QLabel;

namespace bc::ui {

// "🟢" for a connected client, "🔴" otherwise.
QString status_mark(bool connected);

// The first n characters of text, counted as Unicode code points.
QString first_chars(const QString& text, int n);

class ClientTile : public QFrame {
    Q_OBJECT
public:
    static constexpr int kNameLength = 15;

    ClientTile(bool connected, const QString& hostname, const QString& address,
               QWidget* parent = nullptr);

    QFrame* picture_area() const { return picture_; }
    QLabel* thumbnail_label() const { return thumbnail_; }
    QLabel* name_label() const { return name_; }
    QLabel* address_label() const { return address_; }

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

    QFrame* picture_ = nullptr;
    QLabel* thumbnail_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* address_ = nullptr;
};

}  // namespace bc::ui
