#pragma once
// Whole-file reads and writes for the files that hold secrets (password
// hash, 2FA secret and pass phrase, session token).
//
// Writes go to a temporary file beside the target that is renamed over it
// once complete, so a crash never leaves half a file, and the file is
// readable and writable by its owner only (0600) from its first byte on.

#include <QByteArray>
#include <QString>

#include "util/result.h"

namespace bc {

Result<void> write_secret_file(const QString& path, const QByteArray& data);

Result<QByteArray> read_whole_file(const QString& path);

}  // namespace bc
