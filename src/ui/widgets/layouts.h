#pragma once
// Layout helpers shared by the whole UI.

class QHBoxLayout;
class QLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace bc::ui {

// Empties a layout, nested layouts included. Its widgets leave the widget
// tree at once and are deleted when control is back in the event loop (one
// of them may be the button whose click is running right now).
void clear_layout(QLayout* layout);

// A vertical scroll area without frame or background whose content widget
// stretches with it.
QScrollArea* make_transparent_scroll_area(QWidget* parent);

// The frame of a tab page with a toolbar along its top: the page's column
// (margins of 10 px) and in it, first, a transparent toolbar whose row has
// no margins. The caller fills the row and adds the rest of the page below.
struct ToolbarPage {
    QVBoxLayout* layout;
    QWidget* toolbar;
    QHBoxLayout* row;
};
ToolbarPage make_toolbar_page(QWidget* page, int page_spacing, int row_spacing);

}  // namespace bc::ui
