// The imaging module: what lanczos.h does, through libvips. The console
// loads it on first use (image/lanczos.cpp), so that libvips and its some
// fifty libraries are in memory only once a live view or a broadcast runs.
#include "image/imaging_module.h"

// glib's headers use names that Qt's keywords would turn into macros; the
// project builds with QT_NO_KEYWORDS, so the two live side by side.
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace bc::image {
namespace {

struct Unref {
    void operator()(VipsImage* image) const {
        if (image) g_object_unref(image);
    }
};
using Image = std::unique_ptr<VipsImage, Unref>;

bool started() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = vips_init("brindlecove-admin") == 0;
        if (ok) {
            // A broken image from an agent is a failed decode, reported by
            // its caller; libvips' own warnings stay off the console.
            g_log_set_handler(
                "VIPS", G_LOG_LEVEL_WARNING,
                [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
            // Every image is new: a cache would only hold memory.
            vips_cache_set_max(0);
            vips_cache_set_max_mem(0);
        }
    });
    return ok;
}

// libvips' error text, taken out of its buffer.
QString vips_failure(const char* what) {
    QString detail = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    detail.replace(QLatin1Char('\n'), QLatin1String("; "));
    if (detail.isEmpty()) return QString::fromLatin1(what);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), detail);
}

Failure not_started() { return Failure{QStringLiteral("Image library could not be started")}; }

// Lanczos-3 reduction of `in` to exactly `target` (which is not larger).
Result<Image> reduce_to(Image in, QSize target) {
    const int width = vips_image_get_width(in.get());
    const int height = vips_image_get_height(in.get());
    if (width == target.width() && height == target.height()) return in;
    VipsImage* out = nullptr;
    if (vips_reduce(in.get(), &out, static_cast<double>(width) / target.width(),
                    static_cast<double>(height) / target.height(), "kernel", VIPS_KERNEL_LANCZOS3,
                    nullptr) != 0) {
        return Failure{vips_failure("Could not resize the image")};
    }
    Image reduced(out);
    // The reduction rounds its output size; where it rounds the other way
    // than we do, the one pixel is cropped or copied from the edge.
    const int w = vips_image_get_width(reduced.get());
    const int h = vips_image_get_height(reduced.get());
    if (w == target.width() && h == target.height()) return reduced;
    VipsImage* fitted = nullptr;
    if (vips_embed(reduced.get(), &fitted, 0, 0, target.width(), target.height(), "extend",
                   VIPS_EXTEND_COPY, nullptr) != 0) {
        return Failure{vips_failure("Could not resize the image")};
    }
    return Image(fitted);
}

// The pixels of a 3-band uchar image as a QImage, without a copy.
Result<QImage> to_qimage(VipsImage* rgb) {
    size_t size = 0;
    void* data = vips_image_write_to_memory(rgb, &size);
    if (!data) return Failure{vips_failure("Could not decode the image")};
    const int width = vips_image_get_width(rgb);
    const int height = vips_image_get_height(rgb);
    if (size != static_cast<size_t>(width) * static_cast<size_t>(height) * 3u) {
        g_free(data);
        return Failure{QStringLiteral("Could not decode the image")};
    }
    QImage image(
        static_cast<uchar*>(data), width, height, width * 3, QImage::Format_RGB888,
        [](void* p) { g_free(p); }, data);
    return image;
}

// Any decoded image as 3-band 8-bit sRGB, alpha flattened onto black.
Result<Image> as_rgb(Image in) {
    VipsImage* out = nullptr;
    if (vips_image_get_interpretation(in.get()) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(in.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(in.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return Failure{vips_failure("Could not decode the image")};
        in.reset(out);
    }
    if (vips_image_hasalpha(in.get())) {
        if (vips_flatten(in.get(), &out, nullptr) != 0)
            return Failure{vips_failure("Could not decode the image")};
        in.reset(out);
    }
    const int bands = vips_image_get_bands(in.get());
    if (bands != 3) {
        if (bands > 3) {
            if (vips_extract_band(in.get(), &out, 0, "n", 3, nullptr) != 0)
                return Failure{vips_failure("Could not decode the image")};
        } else {
            VipsImage* grey[3] = {in.get(), in.get(), in.get()};
            if (vips_bandjoin(grey, &out, 3, nullptr) != 0)
                return Failure{vips_failure("Could not decode the image")};
        }
        in.reset(out);
    }
    if (vips_image_get_format(in.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(in.get(), &out, nullptr) != 0)
            return Failure{vips_failure("Could not decode the image")};
        in.reset(out);
    }
    return in;
}

Result<std::string> save_jpeg(VipsImage* rgb, int quality) {
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(rgb, &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0)
        return Failure{vips_failure("Could not encode the frame")};
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

// An RGB888 QImage as a 3-band vips image; it reads the QImage's memory,
// which outlives it.
Result<Image> wrap_rgb888(const QImage& rgb888) {
    const int width = rgb888.width();
    const int height = rgb888.height();
    const size_t row = static_cast<size_t>(width) * 3u;
    VipsImage* in = nullptr;
    if (static_cast<size_t>(rgb888.bytesPerLine()) == row) {
        in = vips_image_new_from_memory(rgb888.constBits(), row * static_cast<size_t>(height),
                                        width, height, 3, VIPS_FORMAT_UCHAR);
    } else {
        // Rows padded to 32 bits: vips gets a contiguous copy of its own.
        std::vector<uchar> packed(row * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(packed.data() + row * static_cast<size_t>(y), rgb888.constScanLine(y), row);
        in = vips_image_new_from_memory_copy(packed.data(), packed.size(), width, height, 3,
                                             VIPS_FORMAT_UCHAR);
    }
    if (!in) return Failure{vips_failure("Could not read the image")};
    return Image(in);
}

QImage as_rgb888(const QImage& image) {
    return image.format() == QImage::Format_RGB888 ? image
                                                   : image.convertToFormat(QImage::Format_RGB888);
}

Result<QImage> decode_and_fit_here(std::string_view encoded, QSize bound) {
    if (encoded.empty()) return Failure{QStringLiteral("Could not decode the image: no data")};
    if (!started()) return not_started();
    // The loader reads the bytes in place; they live until the end of this call.
    VipsImage* loaded = vips_image_new_from_buffer(encoded.data(), encoded.size(), "", "access",
                                                   VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                   VIPS_FAIL_ON_TRUNCATED, nullptr);
    if (!loaded) return Failure{vips_failure("Could not decode the image")};
    Image image(loaded);
    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<qint64>(width) * height > kMaxPixels) {
        return Failure{QStringLiteral("Image too large: %1x%2").arg(width).arg(height)};
    }
    Result<Image> rgb = as_rgb(std::move(image));
    if (!rgb) return Failure{rgb.error()};
    Result<Image> fitted = reduce_to(std::move(rgb).value(), fit_size({width, height}, bound));
    if (!fitted) return Failure{fitted.error()};
    return to_qimage(fitted.value().get());
}

Result<QImage> shrink_to_fit_here(const QImage& image, QSize bound) {
    if (image.isNull()) return Failure{QStringLiteral("No image")};
    const QImage rgb888 = as_rgb888(image);
    const QSize target = fit_size(rgb888.size(), bound);
    if (target == rgb888.size()) return rgb888;
    if (!started()) return not_started();
    Result<Image> in = wrap_rgb888(rgb888);
    if (!in) return Failure{in.error()};
    Result<Image> fitted = reduce_to(std::move(in).value(), target);
    if (!fitted) return Failure{fitted.error()};
    return to_qimage(fitted.value().get());
}

Result<std::string> encode_screen_here(const BgrxView& screen, QSize bound, int quality,
                                       QSize* shown) {
    if (!screen.pixels || screen.width <= 0 || screen.height <= 0 ||
        screen.stride < screen.width * 4) {
        return Failure{QStringLiteral("No screen image")};
    }
    if (!started()) return not_started();
    std::vector<unsigned char> packed;
    const unsigned char* pixels = screen.pixels;
    const size_t row = static_cast<size_t>(screen.width) * 4u;
    if (static_cast<size_t>(screen.stride) != row) {
        packed.resize(row * static_cast<size_t>(screen.height));
        for (int y = 0; y < screen.height; ++y)
            std::memcpy(packed.data() + row * static_cast<size_t>(y),
                        screen.pixels + static_cast<size_t>(screen.stride) * static_cast<size_t>(y),
                        row);
        pixels = packed.data();
    }
    VipsImage* in = vips_image_new_from_memory(pixels, row * static_cast<size_t>(screen.height),
                                               screen.width, screen.height, 4, VIPS_FORMAT_UCHAR);
    if (!in) return Failure{vips_failure("Could not read the screen image")};
    const Image bgrx(in);
    // B, G, R, unused -> R, G, B, as the JPEG wants it, before the filter
    // (three bands to filter, not four); vips runs the whole chain (band
    // order, reduce, encode) in one pass over the image.
    VipsImage* channel[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        if (vips_extract_band(bgrx.get(), &channel[i], 2 - i, nullptr) != 0) {
            for (VipsImage* c : channel)
                if (c) g_object_unref(c);
            return Failure{vips_failure("Could not encode the frame")};
        }
    }
    const Image red(channel[0]), green(channel[1]), blue(channel[2]);
    VipsImage* joined = nullptr;
    if (vips_bandjoin(channel, &joined, 3, nullptr) != 0)
        return Failure{vips_failure("Could not encode the frame")};
    const QSize target = fit_size({screen.width, screen.height}, bound);
    Result<Image> fitted = reduce_to(Image(joined), target);
    if (!fitted) return Failure{fitted.error()};
    const Image rgb = std::move(fitted).value();
    Result<std::string> jpeg = save_jpeg(rgb.get(), quality);
    if (jpeg && shown) *shown = target;
    return jpeg;
}

Result<std::string> encode_image_here(const QImage& image, QSize bound, int quality, QSize* shown) {
    if (image.isNull()) return Failure{QStringLiteral("No screen image")};
    if (!started()) return not_started();
    const QImage rgb888 = as_rgb888(image);
    Result<Image> in = wrap_rgb888(rgb888);
    if (!in) return Failure{in.error()};
    const QSize target = fit_size(rgb888.size(), bound);
    Result<Image> fitted = reduce_to(std::move(in).value(), target);
    if (!fitted) return Failure{fitted.error()};
    Result<std::string> jpeg = save_jpeg(fitted.value().get(), quality);
    if (jpeg && shown) *shown = target;
    return jpeg;
}

constexpr ImagingFunctions kFunctions{
    kImagingVersion, decode_and_fit_here, shrink_to_fit_here, encode_screen_here, encode_image_here,
};

}  // namespace
}  // namespace bc::image

extern "C" const bc::image::ImagingFunctions* brindlecove_imaging_functions() {
    return &bc::image::kFunctions;
}
