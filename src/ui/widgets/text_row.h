#pragma once
// TextRow: one row of a long list, a single widget that draws its cells.
//
// The per-client lists hold hundreds or thousands of rows. A row of labels
// costs one widget and one layout per cell, each polished by the style
// sheet and each shaping its text just to learn its size; a TextRow is one
// widget whose size comes from its font's height, and which shapes its
// texts only when it is painted, so only the rows in view ever do.
//
// Cells sit side by side from the left. A cell of fixed width keeps it
// whatever its text; one of kFitText is as wide as its text (at most half
// the row); one of width 0 takes the width left (a stretch). A text too
// long for its cell is cut with "…". Texts are plain, on one line.
// The row's background comes from the style sheet (by object name), like a
// QFrame's; its accessible name is its cells' texts as shown, in order.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

namespace bc::ui {

struct TextCell {
    static constexpr int kFitText = -1;

    TextCell(QString text_, int width_ = 0, Qt::Alignment alignment_ = Qt::AlignLeft,
             std::optional<QFont> font_ = {}, std::optional<QColor> color_ = {})
        : text(std::move(text_)),
          width(width_),
          alignment(alignment_),
          font(std::move(font_)),
          color(std::move(color_)) {}

    QString text;
    int width = 0;  // px; 0: the width left; kFitText: its text's width
    Qt::Alignment alignment = Qt::AlignLeft;
    std::optional<QFont> font;    // the row's when unset
    std::optional<QColor> color;  // the palette's text colour when unset
};

class TextRow : public QWidget {
    Q_OBJECT
  public:
    TextRow(std::vector<TextCell> cells, QWidget* parent = nullptr);

    const std::vector<TextCell>& cells() const { return cells_; }
    QStringList texts() const;
    // Where each cell's text goes at the row's present size.
    std::vector<QRect> cell_rects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kPadding = 6;       // px left and right of the row
    static constexpr int kCellSpacing = 10;  // px between cells
    static constexpr int kLineMargin = 3;    // px above and below the text

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int line_height() const;
    std::vector<TextCell> cells_;
};

}  // namespace bc::ui
