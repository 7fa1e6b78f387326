#include "util/config_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace bc {

QString config_dir() {
#ifdef Q_OS_WIN
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) base = QDir::home().filePath(QStringLiteral("AppData/Roaming"));
    return QDir(base).filePath(QStringLiteral("BrindlecoveAdmin"));
#else
    return QDir::home().filePath(QStringLiteral(".brindlecove_admin"));
#endif
}

QString config_path(const QString& file_name) { return QDir(config_dir()).filePath(file_name); }

QString ensure_config_dir() {
    const QString dir = config_dir();
    const QFileInfo info(dir);
    // A link in the folder's place is refused, wherever it leads, rather
    // than followed: the folder that holds the secrets must be one this
    // console made owner-only, and a link hands that to a folder it never
    // made (one shared with others stays open to them, and a link can be
    // turned to another folder between two starts).
    if (info.isSymbolicLink() || info.isJunction())
        return QStringLiteral("%1 is a symbolic link, not a folder").arg(dir);
    if (info.isDir()) return {};
    if (info.exists()) return QStringLiteral("%1 exists and is not a folder").arg(dir);
    if (!QDir().mkpath(dir)) return QStringLiteral("cannot create folder %1").arg(dir);
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return {};
}

}  // namespace bc
