#pragma once

class QWidget;

namespace bc::ui {

// The console's window icon from the "favicon" folder in the program's
// folder: "favicon.ico" when present, otherwise "favicon-32x32.png", which
// then also becomes the default icon of every window opened later. Without
// either the window keeps the system's icon, silently.
void set_window_icon(QWidget* window);

}  // namespace bc::ui
