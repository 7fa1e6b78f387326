#pragma once
// Pieces shared by the access-gate windows (password set-up, 2FA enrolment,
// login): the header band, fonts, buttons that ignore the dialog's default
// button, masked entries and placing a window in the middle of the screen.

#include <QFont>
#include <QString>

#include "theme.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace bc::ui::gates {

// A font of the given pixel size; family empty: the application's.
QFont gate_font(int size, bool bold, const QString& family = {});

// A label with the font and text colour (palette key or "#RRGGBB").
QLabel* gate_label(const QString& text, int size, bool bold, const QString& color_key,
                   const QString& family = {}, QWidget* parent = nullptr);

// The band across the full width at the top of a gate window, in the
// primary colour with square corners, holding the title in white.
// padding: px above and below the title.
QWidget* header_band(const QString& title, int size, const QString& family = {}, int padding = 20,
                     QWidget* parent = nullptr);

// A themed button whose text has the given size and weight. It never acts
// as the dialog's default button: Return is bound by each window itself.
QPushButton* gate_button(const QString& text, Tone tone, int width, int height, int text_size,
                         bool bold, const QString& family = {}, QWidget* parent = nullptr);

// Entry masks, drawn by the style sheet.
enum class Mask { None, Asterisk, Bullet };
QLineEdit* gate_entry(Mask mask, int font_size, const QString& family = {},
                      QWidget* parent = nullptr);

// Moves the window so that it sits in the middle of its screen.
void centre_on_screen(QWidget* window);

}  // namespace bc::ui::gates
