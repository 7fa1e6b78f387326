#include "features/usb/alert_table.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "theme.h"
#include "util/printable.h"

namespace bc::ui {
namespace {

constexpr int kTabRowHeight = 30;
constexpr int kCellTextSize = 12;

QLabel* cell(const QString& text, int width, bool bold, const QString& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // agents' texts are never markup
    label->setText(text);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    style_label(label, kCellTextSize, bold, colour);
    return label;
}

QHBoxLayout* row_layout(QFrame* row) {
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(6, 2, 6, 2);
    cells->setSpacing(4);
    return cells;
}

}  // namespace

const char* fill_name(usb::RowFill fill) {
    switch (fill) {
        case usb::RowFill::Pending:
            return "pending";
        case usb::RowFill::Even:
            return "even";
        case usb::RowFill::Odd:
            break;
    }
    return "odd";
}

void add_alert_table(QVBoxLayout* layout, QWidget* parent,
                     const std::vector<usb::UsbAlert>& alerts, usb::Table table) {
    const bool tab = table == usb::Table::Tab;
    layout->setSpacing(tab ? 1 : 0);

    auto* header = new QFrame(parent);
    header->setObjectName(QStringLiteral("usbTableHeader"));
    QHBoxLayout* titles = row_layout(header);
    for (const usb::Column& column : usb::kColumns)
        titles->addWidget(cell(QString::fromUtf8(column.title), column.width(table), tab,
                               QStringLiteral("#FFFFFF"), header));
    titles->addStretch(1);
    if (tab) header->setFixedHeight(kTabRowHeight);
    layout->addWidget(header);

    int position = 0;
    for (const usb::UsbAlert& alert : alerts) {
        const usb::AlertRow shown = usb::alert_row(alert, position++, table);
        auto* row = new QFrame(parent);
        row->setObjectName(QStringLiteral("usbAlertRow"));
        row->setProperty("fill", QString::fromLatin1(fill_name(shown.fill)));
        QHBoxLayout* cells = row_layout(row);
        const QString text = QStringLiteral("text");
        cells->addWidget(cell(printable(shown.time), usb::kColumns[0].width(table), false, text, row));
        cells->addWidget(cell(printable(shown.pc_name), usb::kColumns[1].width(table), tab, text, row));
        cells->addWidget(cell(printable(shown.ip_address), usb::kColumns[2].width(table), false, text, row));
        cells->addWidget(cell(shown.action, usb::kColumns[3].width(table), tab,
                              shown.insert ? QStringLiteral("success") : QStringLiteral("danger"), row));
        cells->addWidget(cell(printable(shown.device), usb::kColumns[4].width(table), false, text, row));
        cells->addWidget(cell(printable(shown.vid_pid), usb::kColumns[5].width(table), false, text, row));
        cells->addStretch(1);
        if (tab) row->setFixedHeight(kTabRowHeight);
        layout->addWidget(row);
    }
}

}  // namespace bc::ui
