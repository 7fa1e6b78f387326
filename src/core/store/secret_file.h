#pragma once
// Whole-file reads and writes for the files that hold secrets (password
// hash, older remembered password, 2FA secret and pass phrase, session
// token, the console's key pair), and the permissions of the configuration folder that holds them.
//
// Writing: a new temporary file in the same folder, created owner-only
// (0600) before its first byte, written, flushed to disk and renamed over
// the name. Whatever stood at the name before is replaced, never written
// through: a symbolic link planted there is replaced by the file, and its
// target keeps its content and mode. A crash never leaves half a file.
//
// Reading: only a regular file, opened without following a symbolic link at
// the name, and at most max_bytes of it. A link (to /dev/zero, say), a FIFO,
// a folder, a device or a file larger than max_bytes is refused with a text
// saying which, at once: a read never blocks and never grows without bound.
// The callers print that text in their own "could not load" line.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "protocol/result.h"

namespace bc {

// Far more than any of the secret files ever holds (the largest, the
// session file, is under 1 KiB).
inline constexpr qint64 MAX_SECRET_FILE_BYTES = 64 * 1024;

Result<void> write_secret_file(const QString& path, const QByteArray& data);

// Failure texts: "{path} is a symbolic link", "{path} is not a regular
// file", "{path} is larger than {max_bytes} bytes", "cannot read {path}:
// {reason}".
Result<QByteArray> read_secret_file(const QString& path, qint64 max_bytes = MAX_SECRET_FILE_BYTES);

// The secret files of the configuration folder, by name.
QStringList secret_file_names();

// Takes every permission of the group and of others off an existing
// configuration folder (0755 becomes 0700) and off each secret file in it
// (0644 becomes 0600), printing
//   "[Warning] Permissions of {path} tightened from {old} to {new}"
// for each one changed (modes in octal). Links are left alone, and so is all
// behind a link at the folder's place. Returns the lines printed.
QStringList tighten_config_permissions();

}  // namespace bc
