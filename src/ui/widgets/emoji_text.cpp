#include "widgets/emoji_text.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>
#include <array>
#include <cmath>

namespace bc::ui {
namespace {

// One emoji as a pixmap with the metrics of its line: drawn with its left
// edge at x and its baseline at y, it covers x .. x + advance.
struct Glyph {
    QPixmap pixmap;
    qreal advance = 0;
    qreal ascent = 0;
    qreal descent = 0;
};

const Glyph& glyph(QStringView emoji, const QFont& font, const QColor& colour, qreal ratio) {
    // The UI thread's cache: a handful of emoji in a handful of fonts.
    static QHash<QString, Glyph> cache;
    QString key = font.key();
    key += QLatin1Char('|');
    key.append(emoji);
    key += QLatin1Char('|') + QString::number(colour.rgba(), 16) + QLatin1Char('|') +
           QString::number(ratio);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;

    QTextLayout layout(emoji.toString(), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    Glyph made;
    if (line.isValid()) {
        made.advance = line.horizontalAdvance();
        made.ascent = line.ascent();
        made.descent = line.descent();
    }
    const QSize pixels(std::max(1, int(std::ceil(made.advance * ratio))),
                       std::max(1, int(std::ceil((made.ascent + made.descent) * ratio))));
    made.pixmap = QPixmap(pixels);
    made.pixmap.setDevicePixelRatio(ratio);
    made.pixmap.fill(Qt::transparent);
    if (line.isValid()) {
        QPainter painter(&made.pixmap);
        painter.setPen(colour);
        layout.draw(&painter, QPointF(0, 0));
    }
    return *cache.insert(key, std::move(made));
}

// The size a line "{emoji}{rest}" takes in `font`, and where its baseline lies.
struct LineBox {
    QSizeF size;
    qreal ascent = 0;
};

LineBox line_box(const Glyph& emoji, QStringView rest, const QFont& font) {
    const QFontMetricsF metrics(font);
    LineBox box;
    box.ascent = std::max(emoji.ascent, metrics.ascent());
    const qreal descent = std::max(emoji.descent, metrics.descent());
    box.size =
        QSizeF(emoji.advance + metrics.horizontalAdvance(rest.toString()), box.ascent + descent);
    return box;
}

QSize rounded_up(QSizeF size) {
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

}  // namespace

QStringView leading_emoji(QStringView text) {
    // A plain agent's mark goes with its status: one pixmap for the pair.
    static const std::array<QString, 6> known = {
        QStringLiteral("🟢 🔓"), QStringLiteral("🔴 🔓"), QStringLiteral("🟢"),
        QStringLiteral("🔴"),         QStringLiteral("📺"),   QStringLiteral("⚠️")};
    for (const QString& emoji : known)
        if (text.startsWith(emoji)) return text.left(emoji.size());
    return {};
}

// --- EmojiLabel ---

EmojiLabel::EmojiLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

bool EmojiLabel::drawn_here() const {
    return pixmap().isNull() && !wordWrap() && !leading_emoji(text()).isEmpty();
}

bool EmojiLabel::set_text_if_changed(const QString& text) {
    if (text == this->text() && pixmap().isNull()) return false;
    setText(text);
    return true;
}

QSize EmojiLabel::sizeHint() const {
    if (!drawn_here()) return QLabel::sizeHint();
    const QString shown = text();
    const QStringView emoji = leading_emoji(shown);
    const Glyph& g = glyph(emoji, font(), palette().color(foregroundRole()), devicePixelRatioF());
    const QSize content =
        rounded_up(line_box(g, QStringView(shown).mid(emoji.size()), font()).size);
    const QMargins margins = contentsMargins();
    return content + QSize(margins.left() + margins.right() + 2 * margin(),
                           margins.top() + margins.bottom() + 2 * margin());
}

QSize EmojiLabel::minimumSizeHint() const {
    return drawn_here() ? sizeHint() : QLabel::minimumSizeHint();
}

void EmojiLabel::paintEvent(QPaintEvent* event) {
    const QPixmap picture = pixmap();
    if (!picture.isNull() && isEnabled()) {
        const QImage pixels = picture.toImage();  // the pixmap's own, not a copy
        if (pixels.format() == QImage::Format_RGB888) {
            // QPainter draws 24-bit pixels some seven times slower than it
            // converts them first and draws the 32-bit copy, which goes at
            // once; a tile's thumbnail is drawn here, where QLabel would
            // draw it.
            QPainter painter(this);
            drawFrame(&painter);
            const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
            const QRect placed = QStyle::alignedRect(
                layoutDirection(), QStyle::visualAlignment(layoutDirection(), alignment()),
                picture.deviceIndependentSize().toSize(), area);
            painter.drawImage(placed, pixels.convertToFormat(QImage::Format_RGB32));
            return;
        }
    }
    if (!drawn_here()) {
        QLabel::paintEvent(event);
        return;
    }
    const QString shown = text();
    const QStringView emoji = leading_emoji(shown);
    const QStringView rest = QStringView(shown).mid(emoji.size());
    const QColor colour = palette().color(foregroundRole());
    const Glyph& g = glyph(emoji, font(), colour, devicePixelRatioF());
    const LineBox box = line_box(g, rest, font());

    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QRect placed =
        QStyle::alignedRect(layoutDirection(), alignment(), rounded_up(box.size), area);
    const qreal baseline = placed.top() + box.ascent;
    painter.drawPixmap(QPointF(placed.left(), baseline - g.ascent), g.pixmap);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(QPointF(placed.left() + g.advance, baseline), rest.toString());
}

// --- EmojiButton ---

namespace {

// The button's option with the emoji as its icon and the rest as its text.
QStyleOptionButton emoji_option(const EmojiButton& button, QStyleOptionButton option) {
    const QString shown = button.text();
    const QStringView emoji = leading_emoji(shown);
    if (emoji.isEmpty()) return option;
    const Glyph& g = glyph(emoji, button.font(), button.palette().color(button.foregroundRole()),
                           button.devicePixelRatioF());
    option.icon = QIcon(g.pixmap);
    option.iconSize = rounded_up(QSizeF(g.pixmap.size()) / g.pixmap.devicePixelRatio());
    option.text = QStringView(shown).mid(emoji.size()).trimmed().toString();
    return option;
}

}  // namespace

EmojiButton::EmojiButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

bool EmojiButton::set_text_if_changed(const QString& text) {
    if (text == this->text()) return false;
    setText(text);
    return true;
}

QSize EmojiButton::sizeHint() const {
    const QString shown = text();
    const QStringView emoji = leading_emoji(shown);
    if (emoji.isEmpty()) return QPushButton::sizeHint();
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    const Glyph& g = glyph(emoji, font(), palette().color(foregroundRole()), devicePixelRatioF());
    const QString rest = QStringView(shown).mid(emoji.size()).trimmed().toString();
    // As QPushButton measures an icon and a text: 4 px between them.
    const QSize icon = rounded_up(QSizeF(g.pixmap.size()) / g.pixmap.devicePixelRatio());
    const QSizeF text_size = QFontMetricsF(font()).size(Qt::TextShowMnemonic, rest);
    const QSize content(icon.width() + 4 + int(std::ceil(text_size.width())),
                        std::max(icon.height(), int(std::ceil(text_size.height()))));
    option = emoji_option(*this, option);
    option.rect.setSize(content);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

void EmojiButton::paintEvent(QPaintEvent* event) {
    if (leading_emoji(text()).isEmpty()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButton, emoji_option(*this, option));
}

}  // namespace bc::ui
