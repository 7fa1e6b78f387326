#include "widgets/text_row.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace bc::ui {
namespace {

// Line breaks and tabs of an agent's text, shown as blanks on the row's one line.
QString one_line(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

}  // namespace

TextRow::TextRow(std::vector<TextCell> cells, QWidget* parent)
    : QWidget(parent), cells_(std::move(cells)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QStringList shown;
    for (const TextCell& cell : cells_)
        if (!cell.text.isEmpty()) shown << cell.text;
    setAccessibleName(one_line(shown.join(QLatin1Char(' '))));
}

QStringList TextRow::texts() const {
    QStringList out;
    for (const TextCell& cell : cells_) out << cell.text;
    return out;
}

int TextRow::line_height() const {
    int height = fontMetrics().height();
    for (const TextCell& cell : cells_)
        if (cell.font) height = std::max(height, QFontMetrics(*cell.font).height());
    return height;
}

QSize TextRow::sizeHint() const {
    int wide = 2 * kPadding;
    for (const TextCell& cell : cells_) wide += std::max(0, cell.width) + kCellSpacing;
    return {wide, line_height() + 2 * kLineMargin};
}

QSize TextRow::minimumSizeHint() const { return sizeHint(); }

std::vector<QRect> TextRow::cell_rects() const {
    // Fixed and fitted cells first; stretches share what is left.
    std::vector<int> widths(cells_.size(), 0);
    int used = kCellSpacing * std::max<int>(0, int(cells_.size()) - 1);
    int stretches = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const TextCell& cell = cells_[i];
        if (cell.width > 0) {
            widths[i] = cell.width;
        } else if (cell.width == TextCell::kFitText) {
            // At most half the row, so one long text never hides the others.
            const QFontMetrics metrics(cell.font ? *cell.font : font());
            widths[i] = std::min(metrics.horizontalAdvance(one_line(cell.text)),
                                 std::max(0, (width() - 2 * kPadding) / 2));
        } else {
            ++stretches;
        }
        used += widths[i];
    }
    const int left = std::max(0, width() - 2 * kPadding - used);
    std::vector<QRect> boxes;
    boxes.reserve(cells_.size());
    int x = kPadding;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const int w = cells_[i].width == 0 ? (stretches ? left / stretches : 0) : widths[i];
        boxes.emplace_back(x, 0, w, height());
        x += w + kCellSpacing;
    }
    return boxes;
}

void TextRow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The background the style sheet gives this row's object name.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    const std::vector<QRect> boxes = cell_rects();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const TextCell& cell = cells_[i];
        const QRect& box = boxes[i];
        if (box.width() <= 0 || cell.text.isEmpty() || !event->rect().intersects(box)) continue;
        painter.setFont(cell.font ? *cell.font : font());
        painter.setPen(cell.color ? *cell.color : palette().color(QPalette::WindowText));
        const QFontMetrics metrics(painter.font());
        painter.drawText(box, int(cell.alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                         metrics.elidedText(one_line(cell.text), Qt::ElideRight, box.width()));
    }
}

}  // namespace bc::ui
