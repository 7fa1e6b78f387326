#pragma once
// Reading and writing the console's own files when the folder may hold
// anything: a link planted at a file's name, a huge file, a FIFO.
//
// Writes go to a new temporary file in the target's folder, which is synced
// and then renamed over the name: a crash leaves the old file or the new one,
// never half a file, and a symbolic link at the name is replaced, never
// followed. Reads accept regular files only, opened without following a link,
// up to a size cap.

#include <QByteArray>
#include <QString>

#include "util/result.h"

namespace bc {

// The new file is created with `mode` (less the umask) before its first
// byte; secrets pass 0600.
// Failure texts: "cannot create a temporary file in {folder}: {reason}",
// "cannot write {path}: {reason}", "cannot replace {path}: {reason}".
Result<void> write_file_atomically(const QString& path, const QByteArray& data, int mode = 0666);

// The whole file, when `path` names a regular file (not a link to one) of at
// most `max_bytes` bytes. A FIFO or a device is refused at once, never
// waited on. Failure texts: "{path} is a symbolic link", "{path} is not a
// regular file", "{path} is larger than {max_bytes} bytes", "cannot read
// {path}: {reason}".
Result<QByteArray> read_regular_file(const QString& path, qint64 max_bytes);

// Whether anything is at the name: a file, a folder, a link (also a dangling
// one).
bool path_entry_exists(const QString& path);

// Renames whatever is at `path` to a new name beside it,
// "{name}.unreadable-{yyyyMMdd-HHmmss}" (with "-2", "-3" ... when taken), so
// the next write starts a new file and the old content stays on disk.
// Returns the new path.
Result<QString> set_file_aside(const QString& path);

}  // namespace bc
