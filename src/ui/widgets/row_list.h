#pragma once
// RowList: a scrollable list of rows on the "surface" colour that is always
// rebuilt whole, as the per-client lists are (DNS history, command
// history, applications).
//
// rebuild() fills a fresh page of rows that is not on show yet, then puts
// it in the place of the old page in one step: the window polishes, lays
// out and paints the new rows once, not once per row added, and no widget
// ever changes its parent (which would make the style sheet polish the
// whole tree again). The old page leaves the screen at once and is deleted
// when control is back in the event loop.
//
//   list->rebuild([&](QWidget* page, QVBoxLayout* rows) {
//       rows->addWidget(new TextRow({...}, page));
//   });
//   list->row_widgets()   // the rows on show, in order

#include <QList>
#include <QScrollArea>
#include <functional>

class QVBoxLayout;

namespace bc::ui {

class RowList : public QScrollArea {
    Q_OBJECT
  public:
    explicit RowList(QWidget* parent = nullptr);

    using Fill = std::function<void(QWidget* page, QVBoxLayout* rows)>;
    // An error thrown by `fill` leaves the old rows on show.
    void rebuild(const Fill& fill);

    QWidget* page() const { return page_; }
    QVBoxLayout* rows() const { return rows_; }
    // The rows on show: the widgets of rows(), in order.
    QList<QWidget*> row_widgets() const;

  private:
    QWidget* make_page(QVBoxLayout** rows) const;

    QVBoxLayout* content_layout_ = nullptr;
    QWidget* page_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace bc::ui
