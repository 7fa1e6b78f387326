#pragma once
// Texts that begin with one of the console's status emoji ("🟢", "🔴",
// "📺", "⚠️", and "🟢 🔓" or "🔴 🔓" for a plain agent), drawn with that
// emoji from a pixmap rendered once.
//
// Laying out a colour emoji makes FreeType decode its PNG again for every
// label that is laid out anew, so a room of clients paid that once per list
// entry and tile. These widgets keep their whole text as their text (so
// text() and the accessible name are what a person reads); only their
// size hint and their painting take the emoji from a pixmap made once per
// font, colour and pixel ratio, and lay out the plain rest of the text as
// any label does. A text without one of those emoji at its start, or a
// label that shows a picture, is measured and painted as usual, but for a
// 24-bit picture, which is converted to 32 bits to be drawn.

#include <QLabel>
#include <QPushButton>
#include <QStringView>

namespace bc::ui {

// The status emoji that `text` begins with, empty when none.
QStringView leading_emoji(QStringView text);

// A label whose text may begin with a status emoji.
class EmojiLabel : public QLabel {
    Q_OBJECT
  public:
    explicit EmojiLabel(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Sets the text when it differs from the one shown; true when it did.
    bool set_text_if_changed(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool drawn_here() const;
};

// A push button whose text may begin with a status emoji; the style draws
// the emoji's pixmap as the button's icon, then the rest of the text.
class EmojiButton : public QPushButton {
    Q_OBJECT
  public:
    explicit EmojiButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    bool set_text_if_changed(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace bc::ui
