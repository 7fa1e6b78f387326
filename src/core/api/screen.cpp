#include "api/screen.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "image/rgb888.h"
#include "net/client_connection.h"
#include "net/direct_request.h"
#include "protocol/json_parse.h"

namespace bc::api::screen {
namespace {

bool blank(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// A 24-bit line of `width` pixels, padded to 32 bits as Qt lays it out.
constexpr qsizetype line_bytes(int width) { return (qsizetype(width) * 3 + 3) & ~qsizetype(3); }

// The pixels of pictures that fit the asked size. A decoded picture without
// alpha is kept in 24 bits a pixel (the tile paints it as it is), in pages
// of its own rather than in the heap: a room's rounds of pictures then leave
// no holes there, and a picture that goes gives its pages back. At most
// kKept buffers wait for the next picture; more are unmapped.
class PictureBuffers {
  public:
    static constexpr std::size_t kBytes =
        std::size_t(line_bytes(kThumbnailWidth)) * kThumbnailHeight;
    static constexpr std::size_t kKept = 16;

    static bool fits(QSize size) {
        return size.width() > 0 && size.height() > 0 && size.width() <= kThumbnailWidth &&
               size.height() <= kThumbnailHeight;
    }

    // An unshared 24-bit picture of `size` (which fits()) over a buffer of
    // its own; null when no pages can be had.
    static QImage take(QSize size) {
        void* buffer = nullptr;
        {
            std::lock_guard lock(mutex());
            if (!kept().empty()) {
                buffer = kept().back();
                kept().pop_back();
            }
        }
        if (!buffer) buffer = allocate();
        if (!buffer) return QImage();
        return QImage(static_cast<uchar*>(buffer), size.width(), size.height(),
                      line_bytes(size.width()), QImage::Format_RGB888, &PictureBuffers::give_back,
                      buffer);
    }

  private:
    static void give_back(void* buffer) {
        {
            std::lock_guard lock(mutex());
            if (kept().size() < kKept) {
                kept().push_back(buffer);
                return;
            }
        }
        release(buffer);
    }
    static void* allocate() {
#ifdef _WIN32
        return ::operator new(kBytes, std::nothrow);
#else
        void* pages =
            ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return pages == MAP_FAILED ? nullptr : pages;
#endif
    }
    static void release(void* buffer) {
#ifdef _WIN32
        ::operator delete(buffer);
#else
        ::munmap(buffer, kBytes);
#endif
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<void*>& kept() {
        static std::vector<void*>* buffers = new std::vector<void*>();  // never freed
        return *buffers;
    }
};

// An opaque 32-bit picture in 24 bits, in a kept buffer when it fits.
QImage to_rgb888(const QImage& opaque) {
    QImage out =
        PictureBuffers::fits(opaque.size()) ? PictureBuffers::take(opaque.size()) : QImage();
    if (out.isNull()) return opaque.convertToFormat(QImage::Format_RGB888);
    const int width = opaque.width();
    for (int y = 0; y < opaque.height(); ++y)
        bc::image::rgb32_to_rgb888_line(reinterpret_cast<const QRgb*>(opaque.constScanLine(y)),
                                        out.scanLine(y), width);
    return out;
}

// A 32-bit picture of `size` over this thread's decoding buffer, which the
// reader fills in place; the picture must go before the thread decodes again.
QImage decoding_picture(QSize size) {
    constexpr qsizetype kLine = qsizetype(kThumbnailWidth) * 4;
    thread_local std::unique_ptr<uchar[]> pixels;
    if (!pixels) pixels = std::make_unique<uchar[]>(std::size_t(kLine) * kThumbnailHeight);
    return QImage(pixels.get(), size.width(), size.height(), qsizetype(size.width()) * 4,
                  QImage::Format_RGB32);
}

// The text to decode: the caller's own bytes, not copied, unless blanks or
// line breaks must be taken out (then a copy without them). `base64` must
// outlive the result.
QByteArray base64_text(const std::string& base64) {
    const auto first_blank = std::find_if(base64.begin(), base64.end(), blank);
    if (first_blank == base64.end())
        return QByteArray::fromRawData(base64.data(), static_cast<qsizetype>(base64.size()));
    QByteArray text;
    text.reserve(static_cast<qsizetype>(base64.size()));
    text.append(base64.data(), first_blank - base64.begin());
    for (auto it = first_blank; it != base64.end(); ++it)
        if (!blank(*it)) text.append(*it);
    return text;
}

Thumbnail error_outcome(QString error, bool disconnect) {
    Thumbnail out;
    out.kind = Thumbnail::Kind::Error;
    out.error = std::move(error);
    out.disconnect = disconnect;
    return out;
}

// The body as a JSON value, or null when it is not JSON, too large or too
// deeply nested.
Json parse_bounded(const std::string& body) {
    ParsedJson parsed = parse_json(body, static_cast<std::size_t>(kMaxErrorBytes), kMaxErrorDepth);
    return parsed ? std::move(parsed.value) : Json();
}

bool starts_with_image(const std::string& type) {
    if (type.size() < 5) return false;
    for (std::size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(type[i])) != "image"[i]) return false;
    return true;
}

}  // namespace

QImage copy_picture(const QImage& picture) {
    if (picture.format() != QImage::Format_RGB888 || !PictureBuffers::fits(picture.size()))
        return picture.copy();
    QImage copy = PictureBuffers::take(picture.size());
    if (copy.isNull()) return picture.copy();
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(copy.scanLine(y), picture.constScanLine(y), std::size_t(picture.width()) * 3);
    return copy;
}

Result<QImage> decode_thumbnail(const std::string& base64) {
    auto decoded = QByteArray::fromBase64Encoding(base64_text(base64),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return Failure{QStringLiteral("Invalid Base64 in thumbnail")};
    QBuffer buffer(&*decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kOversizeFactor * kThumbnailWidth ||
                           size.height() > kOversizeFactor * kThumbnailHeight)) {
        reader.setScaledSize(
            size.scaled(kThumbnailWidth, kThumbnailHeight, Qt::KeepAspectRatio).expandedTo({1, 1}));
    }
    const QSize out_size = reader.scaledSize().isValid() ? reader.scaledSize() : size;
    // An opaque picture that fits the asked size is decoded into this
    // thread's buffer and kept in 24 bits; any other as the reader makes it.
    if (reader.imageFormat() == QImage::Format_RGB32 && PictureBuffers::fits(out_size)) {
        QImage decoding = decoding_picture(out_size);
        const uchar* const in_place = decoding.constBits();
        if (!reader.read(&decoding) || decoding.isNull())
            return Failure{QStringLiteral("Thumbnail is not an image")};
        if (decoding.format() == QImage::Format_RGB32) return to_rgb888(decoding);
        return decoding.constBits() == in_place ? decoding.copy() : decoding;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return Failure{QStringLiteral("Thumbnail is not an image")};
    if (image.format() == QImage::Format_RGB32) return to_rgb888(image);
    return image;
}

std::uint64_t thumbnail_digest(std::string_view base64) {
    const std::uint64_t digest = std::hash<std::string_view>{}(base64) ^
                                 (std::uint64_t(base64.size()) * 0x9E3779B97F4A7C15ull);
    return digest ? digest : 1;
}

Thumbnail read_thumbnail(const Json& reply, std::uint64_t last) {
    if (!reply.is_object())
        return error_outcome(QStringLiteral("Reply is not a JSON object"), true);
    if (!succeeded(reply)) {
        const QString error = reply.empty() ? QStringLiteral("No response") : error_text(reply);
        const bool transport = error.contains(QLatin1String("connection"), Qt::CaseInsensitive) ||
                               error.contains(QLatin1String("pool"), Qt::CaseInsensitive);
        return error_outcome(error, transport);
    }
    const auto it = reply.find("thumbnail");
    if (it == reply.end() || it->is_null()) return {};
    if (!it->is_string())
        return error_outcome(QStringLiteral("Thumbnail is not Base64 text"), true);
    const std::string& base64 = it->get_ref<const std::string&>();
    if (base64.empty()) return {};
    Thumbnail out;
    out.digest = thumbnail_digest(base64);
    if (out.digest == last) {
        out.kind = Thumbnail::Kind::Same;
        return out;
    }
    Result<QImage> image = decode_thumbnail(base64);
    if (!image) return error_outcome(image.error(), true);
    out.kind = Thumbnail::Kind::Image;
    out.image = std::move(image).value();
    return out;
}

QString thumbnail_endpoint() {
    return QStringLiteral("%1?width=%2&height=%3")
        .arg(QLatin1String(kThumbnail.path))
        .arg(kThumbnailWidth)
        .arg(kThumbnailHeight);
}

Capture read_capture(const net::DirectResponse& response) {
    Capture out;
    if (!response.ok()) {
        out.kind = response.timed_out ? Capture::Kind::Timeout : Capture::Kind::Failed;
        out.error = QString::fromStdString(response.error);
        return out;
    }
    if (response.status == 200 && starts_with_image(response.header("Content-Type"))) {
        out.kind = Capture::Kind::Image;
        out.image = response.body;
        return out;
    }
    out.kind = Capture::Kind::Refused;
    const Json reply = parse_bounded(response.body);
    if (reply.is_null()) {
        out.error = QStringLiteral("HTTP %1").arg(response.status);
    } else {
        out.error = error_text(reply);
    }
    return out;
}

Capture capture(const ClientConnection& client) {
    net::DirectRequest request = net::DirectRequest::to(client, QLatin1String(kCapture.path));
    request.connect_timeout = kCaptureTimeout;
    request.stall_timeout = kCaptureTimeout;
    request.max_reply_bytes = static_cast<std::size_t>(kMaxCaptureBytes);
    const net::DirectResponse response = net::direct_request(request);
    if (response.too_large) {
        Capture out;
        out.error = QStringLiteral("Screen capture larger than %1 MB").arg(kMaxCaptureBytes >> 20);
        return out;
    }
    return read_capture(response);
}

void receive(const ClientConnection& client, const ReceiveRequest& request) {
    (void)call(client, kReceive, request.to_json(), kReceiveTimeout);
}

}  // namespace bc::api::screen
