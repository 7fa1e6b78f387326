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

struct AtomicFileWriter::Impl {
    QString path;
    int mode = 0666;
    int fd = -1;
    QByteArray temp_name;
    bool committed = false;

    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp_name.isEmpty()) ::unlink(temp_name.constData());
        temp_name.clear();
    }
};

AtomicFileWriter::AtomicFileWriter(QString path, int mode) : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(path);
    impl_->mode = mode;
}

AtomicFileWriter::~AtomicFileWriter() { cancel(); }

Result<void> AtomicFileWriter::open() {
    Impl& d = *impl_;
    const QFileInfo target(d.path);
    const QString folder = target.absolutePath();
    // A fresh name in the same folder, created exclusively: nothing planted
    // there beforehand is opened or followed.
    for (int attempt = 0; attempt < 100 && d.fd < 0; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
        d.temp_name = QFile::encodeName(
            QDir(folder).filePath(QStringLiteral(".%1.%2.tmp").arg(target.fileName(), suffix)));
        d.fd = ::open(d.temp_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(d.mode));
        if (d.fd < 0 && errno != EEXIST) break;
    }
    if (d.fd < 0) {
        const int error = errno;
        d.temp_name.clear();
        return Failure{QStringLiteral("cannot create a temporary file in %1: %2")
                           .arg(folder, errno_text(error))};
    }
    return {};
}

Result<void> AtomicFileWriter::write(const char* data, qint64 size) {
    if (impl_->fd < 0 || !write_all(impl_->fd, data, size)) {
        const int error = impl_->fd < 0 ? EBADF : errno;
        cancel();
        return Failure{QStringLiteral("cannot write %1: %2").arg(impl_->path, errno_text(error))};
    }
    return {};
}

Result<void> AtomicFileWriter::commit() {
    Impl& d = *impl_;
    const auto fail = [&](const char* what) {
        const int error = errno;
        cancel();
        return Failure{
            QStringLiteral("%1 %2: %3").arg(QLatin1String(what), d.path, errno_text(error))};
    };
    if (d.fd < 0) return Failure{QStringLiteral("cannot write %1: not open").arg(d.path)};
    if (::fsync(d.fd) != 0) return fail("cannot write");
    const int fd = d.fd;
    d.fd = -1;
    if (::close(fd) != 0) return fail("cannot write");
    const QFileInfo target(d.path);
    // rename() replaces the name itself: a link there is replaced, not followed.
    if (::rename(d.temp_name.constData(),
                 QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return fail("cannot replace");
    d.temp_name.clear();
    d.committed = true;
    // The rename itself reaches the disk with the folder's entry.
    const int dir_fd = ::open(QFile::encodeName(target.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

void AtomicFileWriter::cancel() {
    if (impl_ && !impl_->committed) impl_->discard();
}

Result<void> write_file_atomically(const QString& path, const QByteArray& data, int mode) {
    AtomicFileWriter file(path, mode);
    if (Result<void> opened = file.open(); !opened) return opened;
    if (Result<void> written = file.write(data.constData(), data.size()); !written) return written;
    return file.commit();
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

struct AtomicFileWriter::Impl {
    std::unique_ptr<QSaveFile> file;
    QString path;
    bool committed = false;
};

AtomicFileWriter::AtomicFileWriter(QString path, int /*mode*/) : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(path);
}

AtomicFileWriter::~AtomicFileWriter() { cancel(); }

Result<void> AtomicFileWriter::open() {
    impl_->file = std::make_unique<QSaveFile>(impl_->path);
    if (!impl_->file->open(QIODevice::WriteOnly))
        return Failure{
            QStringLiteral("cannot write %1: %2").arg(impl_->path, impl_->file->errorString())};
    return {};
}

Result<void> AtomicFileWriter::write(const char* data, qint64 size) {
    if (!impl_->file || impl_->file->write(data, size) != size) {
        const QString error = impl_->file ? impl_->file->errorString() : QStringLiteral("not open");
        cancel();
        return Failure{QStringLiteral("cannot write %1: %2").arg(impl_->path, error)};
    }
    return {};
}

Result<void> AtomicFileWriter::commit() {
    if (!impl_->file || !impl_->file->commit()) {
        const QString error = impl_->file ? impl_->file->errorString() : QStringLiteral("not open");
        cancel();
        return Failure{QStringLiteral("cannot write %1: %2").arg(impl_->path, error)};
    }
    impl_->committed = true;
    return {};
}

void AtomicFileWriter::cancel() {
    if (impl_ && impl_->file && !impl_->committed) impl_->file->cancelWriting();
    if (impl_) impl_->file.reset();
}

Result<void> write_file_atomically(const QString& path, const QByteArray& data, int mode) {
    AtomicFileWriter file(path, mode);
    if (Result<void> opened = file.open(); !opened) return opened;
    if (Result<void> written = file.write(data.constData(), data.size()); !written) return written;
    return file.commit();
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
