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
#include <memory>

#include "protocol/result.h"

namespace bc {

// A file written piece by piece, as a download arrives: the pieces go to a
// new temporary file in the target's folder, which takes the name only at
// commit(). Until then, and after cancel() or a failure, the name keeps
// whatever it held; the temporary file goes with the writer unless
// committed. Texts of failures as for write_file_atomically().
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(QString path, int mode = 0666);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    Result<void> open();
    Result<void> write(const char* data, qint64 size);
    // Synced to disk, then renamed over the name.
    Result<void> commit();
    // Removes the temporary file; the name is left as it was.
    void cancel();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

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
