#include "store/secret_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "util/config_dir.h"
#include "util/console.h"
#include "util/printable.h"
#include "util/settings.h"
#include "store/two_fa_passphrase.h"

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace bc {
namespace {

#ifndef Q_OS_WIN

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

// A new file beside `path`, created owner-only; its name in `temp`.
int create_temporary(const QString& path, QByteArray* temp) {
    *temp = QFile::encodeName(path) + ".XXXXXX";
    return ::mkostemp(temp->data(), O_CLOEXEC);  // 0600, O_EXCL: never an existing name
}

QString octal(mode_t mode) { return QStringLiteral("0%1").arg(mode & 0777, 3, 8, QLatin1Char('0')); }

// Takes the group's and others' permissions off an existing folder or
// regular file; the line to print, or empty when there was nothing to take.
// Links are not followed.
QString tighten(const QString& path, bool folder) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    Fd fd(::open(QFile::encodeName(path).constData(), flags));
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

#ifdef Q_OS_WIN

// Windows keeps the files in the user's own profile; links are rare there.
Result<void> write_secret_file(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, error)};
    }
    return {};
}

Result<QByteArray> read_secret_file(const QString& path, qint64 max_bytes) {
    QFile file(path);
    if (QFileInfo(path).isSymLink()) return Failure{QStringLiteral("%1 is a symbolic link").arg(path)};
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    if (file.size() > max_bytes)
        return Failure{QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(max_bytes)};
    QByteArray data = file.read(max_bytes + 1);
    if (data.size() > max_bytes)
        return Failure{QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(max_bytes)};
    return data;
}

QStringList tighten_config_permissions() { return {}; }

#else

Result<void> write_secret_file(const QString& path, const QByteArray& data) {
    QByteArray temp;
    Fd fd(create_temporary(path, &temp));
    if (!fd.ok()) return Failure{QStringLiteral("cannot write %1: %2").arg(path, reason(errno))};
    const auto fail = [&](int error) {
        ::unlink(temp.constData());
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, reason(error))};
    };
    if (!write_all(fd.get(), data.constData(), data.size())) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (!fd.close()) return fail(errno);
    // rename() replaces the name itself: a link there is replaced, not followed.
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) return fail(errno);
    return {};
}

Result<QByteArray> read_secret_file(const QString& path, qint64 max_bytes) {
    // O_NONBLOCK: opening a FIFO does not wait for a writer.
    Fd fd(::open(QFile::encodeName(path).constData(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.ok()) {
        const int error = errno;
        if (error == ELOOP) return Failure{QStringLiteral("%1 is a symbolic link").arg(path)};
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, reason(error))};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, reason(errno))};
    if (!S_ISREG(st.st_mode))
        return Failure{QStringLiteral("%1 is not a regular file").arg(path)};
    const auto too_large = [&] {
        return Failure{QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(max_bytes)};
    };
    if (st.st_size > max_bytes) return too_large();

    // One byte more than allowed tells a file that grew meanwhile.
    QByteArray data(static_cast<qsizetype>(max_bytes + 1), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + filled,
                                 static_cast<size_t>(data.size() - filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{QStringLiteral("cannot read %1: %2").arg(path, reason(errno))};
        }
        if (n == 0) break;
        filled += n;
    }
    if (filled > max_bytes) return too_large();
    data.truncate(static_cast<qsizetype>(filled));
    return data;
}

QStringList tighten_config_permissions() {
    QStringList lines;
    const auto note = [&lines](const QString& line) {
        if (line.isEmpty()) return;
        console_line(line);
        lines << line;
    };
    note(tighten(config_dir(), true));
    for (const QString& name : secret_file_names()) note(tighten(config_path(name), false));
    return lines;
}

#endif

QStringList secret_file_names() {
    return {QString::fromLatin1(PASSWORD_HASH_FILE), QString::fromLatin1(REMEMBERED_PWD_FILE),
            QString::fromLatin1(TWO_FA_SECRET_FILE), QString::fromLatin1(SESSION_FILE),
            QString::fromLatin1(TWO_FA_PASSPHRASE_FILE)};
}

}  // namespace bc
