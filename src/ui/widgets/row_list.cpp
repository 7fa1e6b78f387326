#include "widgets/row_list.h"

#include <QVBoxLayout>
#include <memory>

namespace bc::ui {

RowList::RowList(QWidget* parent) : QScrollArea(parent) {
    setProperty("rowList", true);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("rowListContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    content_layout_ = new QVBoxLayout(content);
    content_layout_->setContentsMargins(5, 5, 5, 5);
    content_layout_->setSpacing(0);
    setWidget(content);
    page_ = make_page(&rows_);
    content_layout_->addWidget(page_);
    content_layout_->addStretch(1);
}

QWidget* RowList::make_page(QVBoxLayout** rows) const {
    // Created straight into its final parent; it stays hidden until shown.
    auto* page = new QWidget(widget());
    *rows = new QVBoxLayout(page);
    (*rows)->setContentsMargins(0, 0, 0, 0);
    (*rows)->setSpacing(2);
    return page;
}

void RowList::rebuild(const Fill& fill) {
    QVBoxLayout* rows = nullptr;
    std::unique_ptr<QWidget> page(make_page(&rows));
    if (fill) fill(page.get(), rows);
    delete content_layout_->replaceWidget(page_, page.get());
    page_->hide();
    page_->deleteLater();
    page_ = page.release();
    rows_ = rows;
    page_->show();
}

QList<QWidget*> RowList::row_widgets() const {
    QList<QWidget*> out;
    for (int i = 0; i < rows_->count(); ++i)
        if (QWidget* row = rows_->itemAt(i)->widget()) out << row;
    return out;
}

}  // namespace bc::ui
