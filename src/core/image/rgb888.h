#pragma once
// Opaque 32-bit pixels (0xffRRGGBB, Qt's RGB32) as 24-bit RGB bytes
// (Qt's RGB888), one line at a time, into memory the caller owns: the
// thumbnails keep their pictures in 24 bits in buffers of their own.

#include <QRgb>
#include <QtGlobal>

namespace bc::image {

// Writes exactly 3 * `width` bytes to `to`, nothing past them; `from` and
// `to` must not overlap.
void rgb32_to_rgb888_line(const QRgb* from, uchar* to, int width);

}  // namespace bc::image
