// The Files tab: a remote file manager for the selected client. One folder
// of the client's file system is listed at a time; every operation is a
// request to the agent. Listings run on workers; the single-item operations
// (new folder, new file, rename, delete, properties) wait for their reply on
// the UI thread, up to their time-out.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dialogs/input_dialog.h"
#include "main_window.h"
#include "net/client_connection.h"
#include "tabs/file_menu.h"
#include "tabs/files_state.h"
#include "tabs/upload_progress.h"
#include "theme.h"
#include "transfer/upload.h"
#include "util/file_item.h"
#include "util/remote_paths.h"
#include "util/ui_post.h"
#include "util/workers.h"

namespace bc::ui {
namespace {

constexpr double kRequestTimeout = 5.0;  // s, every request of the tab
constexpr int kNameWidth = 300;
constexpr int kSizeWidth = 100;
constexpr int kModifiedWidth = 150;
constexpr int kPermissionsWidth = 100;

bool succeeded(const Json& reply) { return field(reply, "success", false); }

std::string path_of(const Json& item) { return field(item, "path", ""); }

// A button in the toolkit's standard colour.
QPushButton* make_plain_button(const QString& text, int width, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedWidth(width);
    return button;
}

QLabel* make_cell(const QString& text, int width, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    style_label(label, 12, bold, QStringLiteral("text"));
    return label;
}

// A field of the properties record as it comes: text as is, a number or a
// boolean as written in the reply, nothing when missing.
QString shown(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

}  // namespace

void BrindlecoveAdmin::_setup_files_tab() {
    files_state_ = std::make_shared<FilesState>();

    auto* layout = new QVBoxLayout(tab_files);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* toolbar = new QWidget(tab_files);  // transparent
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    path_entry = new QLineEdit(toolbar);
    path_entry->setPlaceholderText(QStringLiteral("/"));
    path_entry->setText(QStringLiteral("/"));
    path_entry->setFixedWidth(400);
    row->addWidget(path_entry);

    auto add = [&](QPushButton* button, void (BrindlecoveAdmin::*action)()) {
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button);
    };
    add(make_button(QStringLiteral("Go"), Tone::Primary, 60, 0, toolbar),
        &BrindlecoveAdmin::_navigate_path);
    add(make_plain_button(QStringLiteral("⬆️ Up"), 60, toolbar), &BrindlecoveAdmin::_go_up_dir);
    add(make_plain_button(QStringLiteral("🔄 Refresh"), 80, toolbar),
        &BrindlecoveAdmin::_refresh_files);
    add(make_button(QStringLiteral("📁 New Folder"), Tone::Update, 100, 0, toolbar),
        &BrindlecoveAdmin::_create_folder);
    add(make_button(QStringLiteral("📄 New File"), Tone::Update, 100, 0, toolbar),
        &BrindlecoveAdmin::_create_file);
    add(make_plain_button(QStringLiteral("⬆️ Upload"), 80, toolbar),
        &BrindlecoveAdmin::_upload_file);
    add(make_plain_button(QStringLiteral("📂 Upload Folder"), 110, toolbar),
        &BrindlecoveAdmin::_upload_folder);
    row->addStretch(1);
    layout->addWidget(toolbar);

    upload_progress = new UploadProgress(tab_files);
    layout->addWidget(upload_progress);

    file_list_frame = new QScrollArea(tab_files);
    file_list_frame->setObjectName(QStringLiteral("fileListFrame"));
    file_list_frame->setFrameShape(QFrame::NoFrame);
    file_list_frame->setWidgetResizable(true);
    auto* content = new QWidget(file_list_frame);
    content->setObjectName(QStringLiteral("fileListContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    file_list_layout = new QVBoxLayout(content);
    file_list_layout->setContentsMargins(5, 5, 5, 5);
    file_list_layout->setSpacing(2);
    file_list_layout->addStretch(1);
    file_list_frame->setWidget(content);
    layout->addWidget(file_list_frame, 1);
}

QString BrindlecoveAdmin::current_path() const {
    return files_state_ ? files_state_->current_path() : QStringLiteral("/");
}

void BrindlecoveAdmin::set_current_path(const QString& path) {
    if (files_state_) files_state_->set_current_path(path);
}

QString BrindlecoveAdmin::_format_size(double size) { return format_size(size); }

// --- navigation ----------------------------------------------------------

void BrindlecoveAdmin::_navigate_path() {
    if (!path_entry) return;
    set_current_path(path_entry->text());
    _refresh_files();
}

void BrindlecoveAdmin::_go_up_dir() {
    const QString parent = up_path(current_path(), native_path_style());
    set_current_path(parent);
    if (path_entry) path_entry->setText(parent);
    _refresh_files();
}

void BrindlecoveAdmin::_file_action(const Json& item) {
    if (!field(item, "is_dir", false)) return;
    const QString path = QString::fromStdString(path_of(item));
    set_current_path(path);
    if (path_entry) path_entry->setText(path);
    _refresh_files();
}

// --- listing ---------------------------------------------------------------

void BrindlecoveAdmin::_refresh_files() {
    const ClientPtr client = selected_client;
    const std::shared_ptr<FilesState> state = files_state_;
    if (!client || !state) return;
    const QPointer<QObject> guard(this);
    const QPointer<BrindlecoveAdmin> self(this);
    start_worker([client, state, guard, self] {
        const Json reply =
            client->api_call(QStringLiteral("/api/files/list"), QStringLiteral("GET"),
                             Json{{"path", state->current_path().toStdString()}}, kRequestTimeout);
        if (!succeeded(reply)) return;
        const auto it = reply.find("items");
        Json items = it != reply.end() && it->is_array() ? *it : Json::array();
        post_to_ui(guard, [self, items = std::move(items)] {
            if (BrindlecoveAdmin* window = self.data()) window->_display_files(items);
        });
    });
}

void BrindlecoveAdmin::_display_files(const Json& items) {
    if (!file_list_layout) return;
    while (QLayoutItem* old = file_list_layout->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    QWidget* content = file_list_frame->widget();

    auto* header = new QFrame(content);
    header->setObjectName(QStringLiteral("fileListHeader"));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(6, 4, 6, 4);
    header_row->addWidget(make_cell(QStringLiteral("Name"), kNameWidth, true, header));
    header_row->addWidget(make_cell(QStringLiteral("Size"), kSizeWidth, true, header));
    header_row->addWidget(make_cell(QStringLiteral("Modified"), kModifiedWidth, true, header));
    header_row->addWidget(make_cell(QStringLiteral("Permissions"), kPermissionsWidth, true, header));
    header_row->addStretch(1);
    file_list_layout->addWidget(header);

    if (items.is_array()) {
        for (const Json& item : items) {
            const FileItem entry = FileItem::from_json(item);
            auto* row = new QWidget(content);  // transparent
            row->setObjectName(QStringLiteral("fileRow"));
            auto* cells = new QHBoxLayout(row);
            cells->setContentsMargins(6, 0, 6, 0);

            auto* name = new QPushButton(entry.name_cell(), row);
            name->setObjectName(QStringLiteral("fileNameButton"));
            name->setFlat(true);
            name->setFixedWidth(kNameWidth);
            name->setCursor(Qt::PointingHandCursor);
            name->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(name, &QPushButton::clicked, this, [this, item] { _file_action(item); });
            connect(name, &QWidget::customContextMenuRequested, this,
                    [this, name, item](const QPoint& pos) {
                        _show_file_menu(name->mapToGlobal(pos), item);
                    });
            cells->addWidget(name);
            cells->addWidget(make_cell(entry.size_cell(), kSizeWidth, false, row));
            cells->addWidget(make_cell(entry.modified_cell, kModifiedWidth, false, row));
            cells->addWidget(make_cell(entry.permissions_cell, kPermissionsWidth, false, row));
            cells->addStretch(1);
            file_list_layout->addWidget(row);
        }
    }
    file_list_layout->addStretch(1);
}

// --- context menu ----------------------------------------------------------

void BrindlecoveAdmin::_show_file_menu(const QPoint& screen_pos, const Json& item) {
    auto* menu = new FileMenu(
        this, this,
        {
            {QStringLiteral("📥 Download"), [this, item] { _download_file(item); }},
            {QStringLiteral("✏️ Rename"), [this, item] { _rename_file(item); }},
            {QStringLiteral("❌ Delete"), [this, item] { _delete_file(item); }},
            {QStringLiteral("ℹ️ Properties"), [this, item] { _show_properties(item); }},
        });
    menu->open_at(screen_pos);
}

// --- single-item operations (UI thread, blocking) --------------------------

void BrindlecoveAdmin::_create_folder() {
    if (!selected_client) return;
    const QString name = InputDialog::ask(this, QStringLiteral("New Folder"),
                                          QStringLiteral("Enter folder name:"));
    const ClientPtr client = selected_client;
    if (name.isEmpty() || !client) return;
    if (succeeded(transfer::make_folder(*client, join_remote(current_path(), name),
                                        kRequestTimeout)))
        _refresh_files();
}

void BrindlecoveAdmin::_create_file() {
    if (!selected_client) return;
    const QString name =
        InputDialog::ask(this, QStringLiteral("New File"), QStringLiteral("Enter file name:"));
    const ClientPtr client = selected_client;
    if (name.isEmpty() || !client) return;
    const Json body{{"path", join_remote(current_path(), name).toStdString()}, {"content", ""}};
    if (succeeded(client->api_call(QStringLiteral("/api/files/write"), QStringLiteral("POST"), body,
                                   kRequestTimeout)))
        _refresh_files();
}

void BrindlecoveAdmin::_rename_file(const Json& item) {
    const QString name =
        InputDialog::ask(this, QStringLiteral("Rename"), QStringLiteral("Enter new name:"),
                         QString::fromStdString(field(item, "name", "")));
    const ClientPtr client = selected_client;
    if (name.isEmpty() || !client) return;
    const QString old_path = QString::fromStdString(path_of(item));
    const Json body{{"old_path", old_path.toStdString()},
                    {"new_path", renamed_path(old_path, name, native_path_style()).toStdString()}};
    if (succeeded(client->api_call(QStringLiteral("/api/files/rename"), QStringLiteral("POST"),
                                   body, kRequestTimeout)))
        _refresh_files();
}

void BrindlecoveAdmin::_delete_file(const Json& item) {
    const QString name = QString::fromStdString(field(item, "name", ""));
    const auto answer = QMessageBox::question(this, QStringLiteral("Confirm"),
                                              QStringLiteral("Delete %1?").arg(name));
    const ClientPtr client = selected_client;
    if (answer != QMessageBox::Yes || !client) return;
    if (succeeded(client->api_call(QStringLiteral("/api/files/delete"), QStringLiteral("POST"),
                                   Json{{"path", path_of(item)}}, kRequestTimeout)))
        _refresh_files();
}

void BrindlecoveAdmin::_show_properties(const Json& item) {
    const ClientPtr client = selected_client;
    if (!client) return;
    const Json reply = client->api_call(QStringLiteral("/api/files/properties"),
                                        QStringLiteral("GET"), Json{{"path", path_of(item)}},
                                        kRequestTimeout);
    if (!succeeded(reply)) return;
    const auto it = reply.find("properties");
    const Json record = it != reply.end() ? *it : Json::object();
    _show_message(QStringLiteral("Properties"),
                  QStringLiteral("\nName: %1\nPath: %2\nType: %3\nSize: %4\nPermissions: %5\n"
                                 "Modified: %6\n")
                      .arg(shown(record, "name"), shown(record, "path"), shown(record, "type"),
                           shown(record, "size_formatted"), shown(record, "permissions"),
                           shown(record, "modified")));
}

}  // namespace bc::ui
