#include "auth/qr_code.h"

#include <qrencode.h>

#include <QBuffer>
#include <QString>
#include <cerrno>
#include <cstring>
#include <memory>

namespace bc {

Result<QrMatrix> qr_encode(const QByteArray& text) {
    if (text.contains('\0')) return Failure{QStringLiteral("text contains a NUL byte")};
    errno = 0;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.constData(), 1, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) {
        return Failure{QStringLiteral("cannot encode the QR code: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno ? errno : EINVAL)))};
    }
    QrMatrix m;
    m.version = code->version;
    m.width = code->width;
    const size_t cells = static_cast<size_t>(code->width) * static_cast<size_t>(code->width);
    m.dark.resize(cells);
    // Bit 0 of each byte is the module's colour; the other bits describe its
    // role in the symbol.
    for (size_t i = 0; i < cells; ++i) m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

QImage qr_image(const QrMatrix& matrix, int module_pixels, int quiet_modules) {
    const int side = (matrix.width + 2 * quiet_modules) * module_pixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < matrix.width; ++y) {
        for (int x = 0; x < matrix.width; ++x) {
            if (!matrix.at(x, y)) continue;
            const int left = (x + quiet_modules) * module_pixels;
            const int top = (y + quiet_modules) * module_pixels;
            for (int row = top; row < top + module_pixels; ++row) {
                std::memset(image.scanLine(row) + left, 0, static_cast<size_t>(module_pixels));
            }
        }
    }
    return image;
}

Result<QByteArray> qr_png(const QString& text) {
    Result<QrMatrix> matrix = qr_encode(text.toUtf8());
    if (!matrix) return Failure{matrix.error()};
    const QImage image = qr_image(matrix.value());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return Failure{QStringLiteral("cannot encode the PNG")};
    return png;
}

}  // namespace bc
