#pragma once
// Remote paths as the Files tab and the uploads build them, and the byte
// count shown for a file.
//
// The agent reads the paths; the console only joins a name to a folder and
// takes parents. The parent rules come in two styles so that both can be
// tested on any system; the console uses the style of the system it runs on
// (native_path_style()).
//
//   Posix    only "/" separates; no drives.
//   Windows  "/" and "\" separate; a leading drive ("C:") with the separator
//            after it is the root and is never removed; a bare drive or a
//            root alone is its own parent.

#include <QString>
#include <QtGlobal>

namespace bc {

enum class PathStyle { Posix, Windows };

constexpr PathStyle native_path_style() {
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

// The folder with every "/" at its end removed, "/", then the name:
// ("/", "a") -> "/a", ("/home/", "a") -> "/home/a".
QString join_remote(const QString& folder, const QString& name);

// What stands before the last component, without the separators at its end
// unless they belong to the root. A final separator is not removed first:
// the parent of "/a/b/" is "/a/b". "" when there is nothing before it.
QString parent_path(const QString& path, PathStyle style);

// The folder "Up" leads to: every "/" removed from the end, then the parent,
// "/" when that is empty.
QString up_path(const QString& path, PathStyle style);

// The path an entry gets when renamed to new_name: its parent, then "/"
// unless the parent already ends with a separator, then the name; the name
// alone when the parent is empty.
QString renamed_path(const QString& path, const QString& new_name, PathStyle style);

// A name sent by an agent made fit to propose as a local file name: its
// last component after "/" or "\", without control characters, so it can
// lead nowhere but into the folder it is saved in; `fallback` when nothing
// usable is left ("", ".", "..").
QString local_file_name(const QString& remote_name, const QString& fallback);

// A byte count as "{value with one decimal} {unit}", B to GB in steps of
// 1024 and TB for anything larger: 1280 -> "1.2 KB".
QString format_size(double bytes);

}  // namespace bc
