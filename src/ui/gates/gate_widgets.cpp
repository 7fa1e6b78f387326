#include "gates/gate_widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace bc::ui::gates {

QFont gate_font(int size, bool bold, const QString& family) {
    QFont font;
    if (!family.isEmpty()) font.setFamilies({family});
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

QLabel* gate_label(const QString& text, int size, bool bold, const QString& color_key,
                   const QString& family, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (!family.isEmpty()) label->setFont(gate_font(size, bold, family));
    style_label(label, size, bold, color_key);
    return label;
}

QWidget* header_band(const QString& title, int size, const QString& family, int padding,
                     QWidget* parent) {
    auto* band = new QFrame(parent);
    band->setObjectName(QStringLiteral("gateHeader"));
    auto* layout = new QVBoxLayout(band);
    layout->setContentsMargins(0, padding, 0, padding);
    QLabel* label = gate_label(title, size, true, QStringLiteral("#FFFFFF"), family, band);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return band;
}

QPushButton* gate_button(const QString& text, Tone tone, int width, int height, int text_size,
                         bool bold, const QString& family, QWidget* parent) {
    QPushButton* button = make_button(text, tone, width, height, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFont(gate_font(text_size, bold, family));
    // The style sheet gives buttons their text size; these pick the rule.
    button->setProperty("textSize", QString::number(text_size));
    button->setProperty("textBold", bold);
    return button;
}

QLineEdit* gate_entry(Mask mask, int font_size, const QString& family, QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(gate_font(font_size, false, family));
    if (mask != Mask::None) {
        entry->setProperty(
            "mask", mask == Mask::Asterisk ? QStringLiteral("asterisk") : QStringLiteral("bullet"));
        entry->setEchoMode(QLineEdit::Password);
        // The entry takes its mask character from the style when the style
        // changes; the rule for it depends on the property set just now,
        // so the style sheet is applied afresh first.
        entry->style()->unpolish(entry);
        entry->style()->polish(entry);
        QEvent restyle(QEvent::StyleChange);
        QCoreApplication::sendEvent(entry, &restyle);
    }
    return entry;
}

void centre_on_screen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace bc::ui::gates
