#pragma once
// One entry of a remote folder listing, read tolerantly from the agent's
// object, with the texts its row shows.

#include <QString>

#include "protocol/json_field.h"

namespace bc {

struct FileItem {
    QString name;         // "" when missing
    QString path;         // the entry's full remote path, "" when missing
    bool is_dir = false;  // a file when missing
    double size = 0;      // bytes, 0 when missing

    QString modified_cell = QStringLiteral("-");  // first 16 characters; "-" when missing or empty
    QString permissions_cell = QStringLiteral("-");  // as sent; "-" when missing
    // "name" as a local file name (local_file_name); "file" when missing or unusable.
    QString download_name = QStringLiteral("file");

    static FileItem from_json(const Json& item);

    QString name_cell() const;  // "📁 {name}" for a folder, "📄 {name}" for a file
    QString size_cell() const;  // "-" for a folder, else format_size(size)
};

}  // namespace bc
