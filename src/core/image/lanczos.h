#pragma once
// Lanczos shrinking and JPEG coding of screen images, through libvips.
//
// The live view shrinks every frame it receives to the window's image area;
// the screen broadcast shrinks every capture to 1280 x 720 and encodes it as
// JPEG. Both only ever shrink: an image that already fits keeps its size.
//
// Resampling is Lanczos with three lobes whose support widens with the
// shrink factor (an antialiasing Lanczos, the same filter for every factor),
// so a 2560 x 1440 screen comes out as a clean 1280 x 720 and a 7680 x 4320
// one as sharp as a 1920 x 1080 one.
//
// Images from agents are decoded with a pixel budget: a header that claims
// more than kMaxPixels (or a side longer than kMaxSide) is refused before
// any pixel is decoded.
//
// libvips lives in the imaging module (image/imaging_module.h), which the
// first call loads from beside the program unless the program links it;
// fit_size() needs neither. libvips is started once per process on first
// use, with its operation cache off (the console never asks for the same
// operation twice). When the module cannot be loaded, every call fails with
// "Image library could not be started: {why}". All functions may be called
// from any thread and never throw.

#include <QImage>
#include <QSize>
#include <string>
#include <string_view>

#include "protocol/result.h"

namespace bc::image {

inline constexpr qint64 kMaxPixels = 100'000'000;  // 8K screens are 33 million
inline constexpr int kMaxSide = 32'768;

// The size that `image` is shown at inside `bound`: the image's own size
// when it fits, otherwise the largest size of (nearly) the same aspect ratio
// inside the bound. Of the two whole numbers next to the exact other side,
// the one whose ratio is closer to the image's wins; no side is below 1.
// A bound with a side of 0 or less leaves the image's size.
QSize fit_size(QSize image, QSize bound);

// Decodes an encoded image (JPEG, PNG, WebP, GIF, TIFF, ... whatever libvips
// reads) and shrinks it to fit `bound` with Lanczos; a bound with a side of
// 0 or less keeps the decoded size. Alpha is flattened onto black, grey and
// other colour spaces become sRGB. The result is Format_RGB888.
Result<QImage> decode_and_fit(std::string_view encoded, QSize bound);

// Shrinks `image` to fit `bound` with Lanczos (never enlarges). The result
// is Format_RGB888.
Result<QImage> shrink_to_fit(const QImage& image, QSize bound);

// A 32-bit screen image as X11 and Qt's Format_RGB32 lay it out in memory:
// bytes B, G, R, unused, rows of `stride` bytes.
struct BgrxView {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Shrinks the screen image to fit `bound` and encodes it as a baseline JPEG
// of that quality (chroma subsampled 4:2:0, no metadata). `shown` receives
// the size that was encoded.
Result<std::string> encode_jpeg_fit(const BgrxView& screen, QSize bound, int quality,
                                    QSize* shown = nullptr);

// The same for an image in any QImage format.
Result<std::string> encode_jpeg_fit(const QImage& image, QSize bound, int quality,
                                    QSize* shown = nullptr);

}  // namespace bc::image
