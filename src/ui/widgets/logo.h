#pragma once

class QLabel;

namespace bc::ui {

// Fills the sidebar's logo label: the SVG "brindlecove-inapp.svg" from the
// program's folder at its own size; failing that (after the line
// "[ERROR] Failed to load SVG logo: {e}") the PNG "brindlecove-logo.png" from
// the folder above, scaled to 180 x 50; failing that the text
// "🖥️ Brindlecove".
void load_logo(QLabel* label);

}  // namespace bc::ui
