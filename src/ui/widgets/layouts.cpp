#include "widgets/layouts.h"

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

}  // namespace bc::ui
