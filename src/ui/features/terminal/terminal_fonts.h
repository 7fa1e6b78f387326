#pragma once
// The terminal's typeface: "Consolas" where it exists, else the system's
// fixed-width font.

#include <QFont>
#include <QStringList>

namespace bc::ui {

inline QFont console_font(int pixel_size) {
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixel_size);
    return font;
}

}  // namespace bc::ui
