#include "image/rgb888.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BC_RGB888_SSSE3 1
#endif

namespace bc::image {
namespace {

// The width is a plain int here: read through a QImage in the loop, it would
// be fetched again for every pixel, since the byte stores may alias it.
void portable_line(const QRgb* from, uchar* to, int width) {
    for (int x = 0; x < width; ++x, to += 3) {
        const QRgb pixel = from[x];
        to[0] = uchar(qRed(pixel));
        to[1] = uchar(qGreen(pixel));
        to[2] = uchar(qBlue(pixel));
    }
}

#ifdef BC_RGB888_SSSE3
// Four pixels at a time: one shuffle puts their twelve colour bytes first
// (memory order B G R A becomes R G B). Each store writes 16 bytes, so the
// last pixels, whose store would reach past the line, go one by one.
__attribute__((target("ssse3"))) void ssse3_line(const QRgb* from, uchar* to, int width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4, to += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(pixels, order));
    }
    portable_line(from + x, to, width - x);
}

bool has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

void rgb32_to_rgb888_line(const QRgb* from, uchar* to, int width) {
#ifdef BC_RGB888_SSSE3
    if (has_ssse3()) return ssse3_line(from, to, width);
#endif
    portable_line(from, to, width);
}

}  // namespace bc::image
