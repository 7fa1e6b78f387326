#pragma once
// Layout helpers shared by the whole UI.

class QLayout;
class QScrollArea;
class QWidget;

namespace bc::ui {

// Empties a layout, nested layouts included. Its widgets leave the widget
// tree at once and are deleted when control is back in the event loop (one
// of them may be the button whose click is running right now).
void clear_layout(QLayout* layout);

// A vertical scroll area without frame or background whose content widget
// stretches with it.
QScrollArea* make_transparent_scroll_area(QWidget* parent);

}  // namespace bc::ui
