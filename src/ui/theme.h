#pragma once
// The console's look: the palette COLORS and the one application style sheet.
//
// Buttons take their colours from a "tone" property that the style sheet
// knows (make_button sets it); labels take size, weight and colour from
// style_label. Nothing else in the UI writes colours of its own.

#include <QColor>
#include <QMap>
#include <QString>

class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace bc::ui {

// Key -> colour, e.g. COLORS["primary"] == "#2563EB".
const QMap<QString, QString>& colors();
extern const QMap<QString, QString>& COLORS;

QColor color(const QString& key);

// Button tones: a base colour with its hover colour.
enum class Tone {
    Primary,    // primary / primary_hover
    Update,     // success / #16A34A
    Warning,    // warning / #D97706
    Secondary,  // secondary / #475569
    Danger,     // danger / #DC2626
    Share,      // success / #059669
    Violet,     // #8B5CF6 / #7C3AED
    Info,       // info / #2563EB
    Gold,       // #FFD700 / #E6C200, black text: the leaderboard's buttons
    ShareStop,  // #DC2626 / #059669: "📺 Share" while a broadcast runs
};

// A push button of the given tone; width or height 0 leaves that size free.
QPushButton* make_button(const QString& text, Tone tone, int width = 0, int height = 0,
                         QWidget* parent = nullptr);

// Gives an existing button another tone (its colours change at once).
void set_tone(QPushButton* button, Tone tone);

// Font size in px, bold or not, text colour by palette key (or "#RRGGBB").
void style_label(QLabel* label, int size, bool bold, const QString& color_key);

// The light appearance with the blue accent; set once as the program loads.
void apply_appearance(QApplication& app);

QString style_sheet();

}  // namespace bc::ui
