#include "fileio/safe_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace bc {

#ifndef Q_OS_WIN

namespace {

QString errno_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
  public:
    TempFile(int fd, QByteArray path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.isEmpty()) ::unlink(path_.constData());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const QByteArray& path() const { return path_; }
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void release() { path_.clear(); }

  private:
    int fd_;
    QByteArray path_;
};

bool write_all(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

Result<void> write_file_atomically(const QString& path, const QByteArray& data, int mode) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QByteArray final_name = QFile::encodeName(target.absoluteFilePath());

    // A fresh name in the same folder, created exclusively: nothing planted
    // there beforehand is opened or followed.
    int fd = -1;
    QByteArray temp_name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
        temp_name = QFile::encodeName(
            QDir(folder).filePath(QStringLiteral(".%1.%2.tmp").arg(target.fileName(), suffix)));
        fd = ::open(temp_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        return Failure{QStringLiteral("cannot create a temporary file in %1: %2")
                           .arg(folder, errno_text(errno))};
    }
    TempFile temp(fd, temp_name);

    if (!write_all(temp.fd(), data.constData(), data.size()) || ::fsync(temp.fd()) != 0) {
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, errno_text(errno))};
    }
    if (temp.close() != 0) {
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, errno_text(errno))};
    }
    if (::rename(temp.path().constData(), final_name.constData()) != 0) {
        return Failure{QStringLiteral("cannot replace %1: %2").arg(path, errno_text(errno))};
    }
    temp.release();

    // The rename itself reaches the disk with the folder's entry.
    const int dir_fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

Result<QByteArray> read_regular_file(const QString& path, qint64 max_bytes) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO planted at the name must not hang the open.
    const int fd =
        ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            return Failure{QStringLiteral("%1 is a symbolic link").arg(path)};
        }
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, errno_text(error))};
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, errno_text(errno))};
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure{QStringLiteral("%1 is not a regular file").arg(path)};
    }
    if (info.st_size > max_bytes) {
        return Failure{
            QStringLiteral("%1 is larger than %2 bytes").arg(path, QString::number(max_bytes))};
    }

    // The size may change while reading: never take in more than the cap.
    QByteArray data;
    data.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{QStringLiteral("cannot read %1: %2").arg(path, errno_text(errno))};
        }
        if (n == 0) break;
        if (data.size() + n > max_bytes) {
            return Failure{
                QStringLiteral("%1 is larger than %2 bytes").arg(path, QString::number(max_bytes))};
        }
        data.append(buffer, n);
    }
    return data;
}

bool path_entry_exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

Result<QString> set_file_aside(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    const QString stem =
        QStringLiteral("%1.unreadable-%2")
            .arg(path, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    for (int n = 1; n < 1000; ++n) {
        const QString candidate =
            n == 1 ? stem : QStringLiteral("%1-%2").arg(stem, QString::number(n));
        const QByteArray to = QFile::encodeName(candidate);
        int error = EINVAL;
#ifdef RENAME_NOREPLACE
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) ==
            0) {
            return candidate;
        }
        error = errno;
        if (error == EEXIST) continue;
#endif
        if (error == EINVAL || error == ENOSYS) {
            // No no-replace rename here (or on this file system): look, then rename.
            if (path_entry_exists(candidate)) continue;
            if (::rename(from.constData(), to.constData()) == 0) return candidate;
            error = errno;
        }
        return Failure{QStringLiteral("cannot rename %1: %2").arg(path, errno_text(error))};
    }
    return Failure{QStringLiteral("cannot find a free name beside %1").arg(path)};
}

#else  // Q_OS_WIN

Result<void> write_file_atomically(const QString& path, const QByteArray& data, int /*mode*/) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    }
    return {};
}

Result<QByteArray> read_regular_file(const QString& path, qint64 max_bytes) {
    const QFileInfo info(path);
    if (info.isSymLink()) return Failure{QStringLiteral("%1 is a symbolic link").arg(path)};
    if (!info.isFile()) return Failure{QStringLiteral("%1 is not a regular file").arg(path)};
    if (info.size() > max_bytes) {
        return Failure{
            QStringLiteral("%1 is larger than %2 bytes").arg(path, QString::number(max_bytes))};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    }
    QByteArray data = file.read(max_bytes + 1);
    if (data.size() > max_bytes) {
        return Failure{
            QStringLiteral("%1 is larger than %2 bytes").arg(path, QString::number(max_bytes))};
    }
    return data;
}

bool path_entry_exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

Result<QString> set_file_aside(const QString& path) {
    const QString stem =
        QStringLiteral("%1.unreadable-%2")
            .arg(path, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    for (int n = 1; n < 1000; ++n) {
        const QString candidate =
            n == 1 ? stem : QStringLiteral("%1-%2").arg(stem, QString::number(n));
        if (path_entry_exists(candidate)) continue;
        if (QFile::rename(path, candidate)) return candidate;
        return Failure{QStringLiteral("cannot rename %1").arg(path)};
    }
    return Failure{QStringLiteral("cannot find a free name beside %1").arg(path)};
}

#endif

}  // namespace bc
