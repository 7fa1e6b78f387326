#include "util/replace_file.h"

#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

namespace bc {

Result<void> replace_file_owner_only(const QString& path, const QByteArray& data) {
    const QFileInfo target(path);
    // QTemporaryFile creates its file with O_EXCL and owner-only permissions.
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!file.open()) return Failure{file.errorString()};
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Failure{file.errorString()};
    if (file.write(data) != data.size() || !file.flush()) return Failure{file.errorString()};
    file.close();
    std::error_code error;
    // rename() replaces the name itself: a link standing there is not followed.
    std::filesystem::rename(std::filesystem::path(file.fileName().toStdString()),
                            std::filesystem::path(target.absoluteFilePath().toStdString()), error);
    if (error) return Failure{QString::fromStdString(error.message())};
    file.setAutoRemove(false);
    return {};
}

}  // namespace bc
