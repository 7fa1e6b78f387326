#pragma once
// QR codes through libqrencode, drawn with QImage and encoded as PNG in
// memory (never written to a file).
//
// The symbol starts at version 1 and grows to the smallest version that
// holds the text; error correction level M (15 %), modes chosen by
// libqrencode per segment. Images: black modules on white, a quiet zone of
// 2 modules on every side, 6 x 6 pixels per module.

#include <QByteArray>
#include <QImage>
#include <vector>

#include "protocol/result.h"

namespace bc {

inline constexpr int QR_MODULE_PIXELS = 6;
inline constexpr int QR_QUIET_MODULES = 2;

struct QrMatrix {
    int version = 0;
    int width = 0;           // modules per side
    std::vector<bool> dark;  // row by row, width * width entries

    bool at(int x, int y) const { return dark[static_cast<size_t>(y * width + x)]; }
};

Result<QrMatrix> qr_encode(const QByteArray& text);

// The matrix as an 8-bit grey image holding only black and white.
QImage qr_image(const QrMatrix& matrix, int module_pixels = QR_MODULE_PIXELS,
                int quiet_modules = QR_QUIET_MODULES);

// The PNG bytes of the QR code of the text (UTF-8).
Result<QByteArray> qr_png(const QString& text);

}  // namespace bc
