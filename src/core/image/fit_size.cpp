#include <algorithm>
#include <cmath>

#include "image/lanczos.h"

namespace bc::image {
namespace {

// Of floor and ceil of `exact` (at least 1), the one for which `ratio`
// comes closer to `aspect`.
template <typename Ratio>
int closest_side(double exact, double aspect, Ratio ratio) {
    const int lo = std::max(1, static_cast<int>(std::floor(exact)));
    const int hi = std::max(1, static_cast<int>(std::ceil(exact)));
    return std::abs(aspect - ratio(lo)) <= std::abs(aspect - ratio(hi)) ? lo : hi;
}

}  // namespace

QSize fit_size(QSize image, QSize bound) {
    if (image.width() <= 0 || image.height() <= 0) return image;
    if (bound.width() <= 0 || bound.height() <= 0) return image;
    if (image.width() <= bound.width() && image.height() <= bound.height()) return image;
    const double aspect = static_cast<double>(image.width()) / image.height();
    int x = bound.width();
    int y = bound.height();
    if (static_cast<double>(x) / y >= aspect) {
        // The height limits; the width follows.
        x = closest_side(y * aspect, aspect, [y](int n) { return static_cast<double>(n) / y; });
    } else {
        y = closest_side(x / aspect, aspect, [x](int n) { return static_cast<double>(x) / n; });
    }
    return {std::min(x, image.width()), std::min(y, image.height())};
}

}  // namespace bc::image
