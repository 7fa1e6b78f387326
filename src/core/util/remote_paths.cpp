#include "util/remote_paths.h"

#include <algorithm>

#include "protocol/files.h"

namespace bc {
namespace {

bool is_separator(QChar c, PathStyle style) {
    return c == QLatin1Char('/') || (style == PathStyle::Windows && c == QLatin1Char('\\'));
}

bool is_ascii_letter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Length of the root: a drive on Windows, then the separators that follow.
qsizetype root_length(const QString& path, PathStyle style) {
    qsizetype n = 0;
    if (style == PathStyle::Windows && path.size() >= 2 && is_ascii_letter(path[0]) &&
        path[1] == QLatin1Char(':')) {
        n = 2;
    }
    while (n < path.size() && is_separator(path[n], style)) ++n;
    return n;
}

QString without_trailing_slashes(QString path) {
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

QString join_remote(const QString& folder, const QString& name) {
    return without_trailing_slashes(folder) + QLatin1Char('/') + name;
}

QString parent_path(const QString& path, PathStyle style) {
    const qsizetype root = root_length(path, style);
    qsizetype end = path.size();
    while (end > root && !is_separator(path[end - 1], style)) --end;  // drop the last component
    while (end > root && is_separator(path[end - 1], style)) --end;  // and the separators before it
    return path.left(end);
}

QString up_path(const QString& path, PathStyle style) {
    const QString parent = parent_path(without_trailing_slashes(path), style);
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

QString renamed_path(const QString& path, const QString& new_name, PathStyle style) {
    const QString parent = parent_path(path, style);
    if (parent.isEmpty()) return new_name;
    if (parent.endsWith(QLatin1Char('/')) || parent.endsWith(QLatin1Char('\\')))
        return parent + new_name;
    return parent + QLatin1Char('/') + new_name;
}

QString local_file_name(const QString& remote_name, const QString& fallback) {
    const qsizetype cut = std::max(remote_name.lastIndexOf(QLatin1Char('/')),
                                   remote_name.lastIndexOf(QLatin1Char('\\')));
    QString name = remote_name.mid(cut + 1);
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fallback;
    return name;
}

QString format_size(double bytes) {
    return QString::fromStdString(protocol::files::format_size(bytes));
}

}  // namespace bc
