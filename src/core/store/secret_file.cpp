#include "store/secret_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "fileio/safe_file.h"
#include "keys/console_key.h"
#include "store/two_fa_passphrase.h"
#include "util/config_dir.h"
#include "util/console.h"
#include "util/printable.h"
#include "util/settings.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bc {
namespace {

#ifndef Q_OS_WIN

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now, reporting a failure of the close itself.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

QString octal(mode_t mode) {
    return QStringLiteral("0%1").arg(mode & 0777, 3, 8, QLatin1Char('0'));
}

// Takes the group's and others' permissions off an open folder or regular
// file; the line to print, or empty when there was nothing to take.
QString tighten(const Fd& fd, const QString& path, bool folder) {
    if (!fd.ok()) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return {};
    if ((st.st_mode & 0077) == 0) return {};
    const mode_t narrowed = st.st_mode & 0700;
    if (::fchmod(fd.get(), narrowed) != 0) return {};
    return printable(QStringLiteral("[Warning] Permissions of %1 tightened from %2 to %3")
                         .arg(QDir::toNativeSeparators(path), octal(st.st_mode), octal(narrowed)));
}

#endif

}  // namespace

Result<void> write_secret_file(const QString& path, const QByteArray& data) {
    return write_file_atomically(path, data, 0600);
}

Result<QByteArray> read_secret_file(const QString& path, qint64 max_bytes) {
    return read_regular_file(path, max_bytes);
}

#ifdef Q_OS_WIN

QStringList tighten_config_permissions() { return {}; }

#else

QStringList tighten_config_permissions() {
    QStringList lines;
    const auto note = [&lines](const QString& line) {
        if (line.isEmpty()) return;
        console_line(line);
        lines << line;
    };
    // The folder is opened without following a link at its place, and its
    // files through that descriptor, none through a link either: what a link
    // leads to is never changed.
    const Fd folder(::open(QFile::encodeName(config_dir()).constData(),
                           O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return lines;
    note(tighten(folder, config_dir(), true));
    for (const QString& name : secret_file_names()) {
        // Non-blocking: a FIFO planted at a name must not stall the start.
        const Fd file(::openat(folder.get(), QFile::encodeName(name).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        note(tighten(file, config_path(name), false));
    }
    return lines;
}

#endif

QStringList secret_file_names() {
    return {QString::fromLatin1(PASSWORD_HASH_FILE),      QString::fromLatin1(REMEMBERED_PWD_FILE),
            QString::fromLatin1(TWO_FA_SECRET_FILE),      QString::fromLatin1(SESSION_FILE),
            QString::fromLatin1(TWO_FA_PASSPHRASE_FILE),  QString::fromLatin1(CONSOLE_KEY_FILE),
            QString::fromLatin1(CONSOLE_CERTIFICATE_FILE)};
}

}  // namespace bc
