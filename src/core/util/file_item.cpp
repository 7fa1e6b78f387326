#include "util/file_item.h"

#include "util/remote_paths.h"

namespace bc {
namespace {

QString text_field(const Json& obj, const char* key, const char* fallback) {
    return QString::fromStdString(field(obj, key, fallback));
}

}  // namespace

FileItem FileItem::from_json(const Json& item) {
    FileItem out;
    out.name = text_field(item, "name", "");
    out.path = text_field(item, "path", "");
    out.is_dir = field(item, "is_dir", false);
    out.size = field(item, "size", 0.0);
    const QString modified = text_field(item, "modified", "");
    if (!modified.isEmpty()) out.modified_cell = modified.left(16);
    out.permissions_cell = text_field(item, "permissions", "-");
    out.download_name = local_file_name(out.name, QStringLiteral("file"));
    return out;
}

QString FileItem::name_cell() const {
    return (is_dir ? QStringLiteral("📁 ") : QStringLiteral("📄 ")) + name;
}

QString FileItem::size_cell() const { return is_dir ? QStringLiteral("-") : format_size(size); }

}  // namespace bc
