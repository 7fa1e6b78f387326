#include "store/secret_file.h"

#include <QFile>
#include <QSaveFile>

namespace bc {

Result<void> write_secret_file(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    }
    // The temporary file starts with the umask's permissions; narrow them
    // before any content is in it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return Failure{
            QStringLiteral("cannot restrict permissions of %1: %2").arg(path, file.errorString())};
    }
    if (file.write(data) != data.size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return Failure{QStringLiteral("cannot write %1: %2").arg(path, error)};
    }
    return {};
}

Result<QByteArray> read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Failure{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    }
    return data;
}

}  // namespace bc
