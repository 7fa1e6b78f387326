#include "widgets/layouts.h"

#include <QBoxLayout>
#include <QLayout>
#include <QLayoutItem>
#include <QScrollArea>
#include <QWidget>

namespace bc::ui {

void clear_layout(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clear_layout(inner);
        }
        delete item;
    }
}

QScrollArea* make_transparent_scroll_area(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setProperty("transparent", true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(area);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

ToolbarPage make_toolbar_page(QWidget* page, int page_spacing, int row_spacing) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(page_spacing);
    auto* toolbar = new QWidget(page);  // transparent
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(row_spacing);
    layout->addWidget(toolbar);
    return {layout, toolbar, row};
}

}  // namespace bc::ui
