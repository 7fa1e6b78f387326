#pragma once
// Writing a whole file in a folder that others may write to (the system's
// temporary folder): the bytes go to a new owner-only file beside the target
// (created exclusively, so nothing planted there is opened), which is then
// renamed over the target's name. Whatever stood at that name, a file or a
// symbolic link, is replaced; a link is never followed, and the file it
// pointed to stays untouched.

#include <QByteArray>
#include <QString>

#include "util/result.h"

namespace bc {

// Fails with the system's reason; then nothing at `path` has changed.
Result<void> replace_file_owner_only(const QString& path, const QByteArray& data);

}  // namespace bc
