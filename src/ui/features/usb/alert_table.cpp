#include "features/usb/alert_table.h"

#include <QFont>
#include <QVBoxLayout>
#include <iterator>
#include <utility>

#include "theme.h"
#include "util/printable.h"
#include "widgets/text_row.h"

namespace bc::ui {
namespace {

constexpr int kTabRowHeight = 30;
constexpr int kCellTextSize = 12;

QFont cell_font(const QWidget* parent, bool bold) {
    QFont font = parent->font();
    font.setPixelSize(kCellTextSize);
    font.setBold(bold);
    return font;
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

void add_alert_table(QVBoxLayout* layout, QWidget* parent, const std::vector<usb::UsbAlert>& alerts,
                     usb::Table table) {
    const bool tab = table == usb::Table::Tab;
    layout->setSpacing(tab ? 1 : 0);
    const QFont regular = cell_font(parent, false);
    const QFont strong = cell_font(parent, true);
    const QFont& emphasis = tab ? strong : regular;  // titles, PC name and action
    const QColor text = color(QStringLiteral("text"));
    const QColor white(Qt::white);
    auto width = [table](int column) { return usb::kColumns[column].width(table); };

    std::vector<TextCell> titles;
    for (int column = 0; column < int(std::size(usb::kColumns)); ++column)
        titles.emplace_back(QString::fromUtf8(usb::kColumns[column].title), width(column),
                            Qt::AlignLeft, emphasis, white);
    auto* header = new TextRow(std::move(titles), parent);
    header->setObjectName(QStringLiteral("usbTableHeader"));
    if (tab) header->setFixedHeight(kTabRowHeight);
    layout->addWidget(header);

    int position = 0;
    for (const usb::UsbAlert& alert : alerts) {
        const usb::AlertRow shown = usb::alert_row(alert, position++, table);
        const QColor action =
            color(shown.insert ? QStringLiteral("success") : QStringLiteral("danger"));
        auto* row = new TextRow(
            {
                {printable(shown.time), width(0), Qt::AlignLeft, regular, text},
                {printable(shown.pc_name), width(1), Qt::AlignLeft, emphasis, text},
                {printable(shown.ip_address), width(2), Qt::AlignLeft, regular, text},
                {shown.action, width(3), Qt::AlignLeft, emphasis, action},
                {printable(shown.device), width(4), Qt::AlignLeft, regular, text},
                {printable(shown.vid_pid), width(5), Qt::AlignLeft, regular, text},
            },
            parent);
        row->setObjectName(QStringLiteral("usbAlertRow"));
        row->setProperty("fill", QString::fromLatin1(fill_name(shown.fill)));
        if (tab) row->setFixedHeight(kTabRowHeight);
        layout->addWidget(row);
    }
}

}  // namespace bc::ui
