#include "transfer/upload.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>


namespace bc::transfer {

std::optional<std::string> read_base64(const QString& local_path, QString* error) {
    const QFileInfo info(local_path);
    if (info.exists() && !info.isFile()) {
        if (error) *error = QStringLiteral("Not a regular file");
        return std::nullopt;
    }
    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    QByteArray encoded;
    {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            if (error) *error = file.errorString();
            return std::nullopt;
        }
        encoded = bytes.toBase64();
    }  // the raw bytes go before the text copy is made
    return encoded.toStdString();
}

}  // namespace bc::transfer
