#include "features/files/file_list_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include "theme.h"

namespace bc::ui {
namespace {

// The name cell drawn as a flat button: its hover colour under the pointer.
class NameDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (index.column() == FileListModel::Name && (option.state & QStyle::State_MouseOver))
            painter->fillRect(option.rect, color(QStringLiteral("tile_hover")));
        QStyleOptionViewItem plain(option);
        plain.state &= ~(QStyle::State_MouseOver | QStyle::State_Selected | QStyle::State_HasFocus);
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

}  // namespace

void FileListModel::set_items(Json items) {
    beginResetModel();
    items_ = items.is_array() ? std::move(items) : Json::array();
    entries_.clear();
    entries_.reserve(items_.size());
    for (const Json& item : items_) entries_.push_back(FileItem::from_json(item));
    endResetModel();
}

const Json& FileListModel::item(int row) const { return items_[static_cast<std::size_t>(row)]; }

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString FileListModel::cell(int row, int column) const {
    const FileItem& e = entry(row);
    switch (column) {
        case Name:
            return e.name_cell();
        case Size:
            return e.size_cell();
        case Modified:
            return e.modified_cell;
        case Permissions:
            return e.permissions_cell;
        default:
            return {};
    }
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return cell(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    static const char* const captions[ColumnCount] = {"Name", "Size", "Modified", "Permissions"};
    if (role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromLatin1(captions[section]);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

FileListView::FileListView(QWidget* parent) : QTableView(parent), model_(new FileListModel(this)) {
    setObjectName(QStringLiteral("fileListFrame"));
    setModel(model_);
    setItemDelegate(new NameDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setWordWrap(false);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(30);
    QHeaderView* header = horizontalHeader();
    header->setObjectName(QStringLiteral("fileListHeader"));
    header->setSectionsClickable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (int column = 0; column < FileListModel::ColumnCount; ++column)
        header->resizeSection(column, FileListModel::kWidths[column]);
    // The header comes with the first listing, as its rows do.
    header->hide();
    connect(model_, &QAbstractItemModel::modelReset, header, &QWidget::show);

    connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == FileListModel::Name) Q_EMIT item_clicked(model_->item(index.row()));
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = indexAt(pos);
        if (index.isValid() && index.column() == FileListModel::Name)
            Q_EMIT item_menu_requested(viewport()->mapToGlobal(pos), model_->item(index.row()));
    });
    // The pointer becomes a hand over the names, as over a button.
    connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        viewport()->setCursor(index.column() == FileListModel::Name ? Qt::PointingHandCursor
                                                                    : Qt::ArrowCursor);
    });
}

QRect FileListView::name_rect(int row) const {
    const QRect cell = visualRect(model_->index(row, FileListModel::Name));
    return QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

}  // namespace bc::ui
