#include "api/screen.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>

#include "api/request.h"
#include "net/client_connection.h"

namespace bc::api::screen {
namespace {

// Only blanks and line breaks are taken out, and only when there are some.
QByteArray base64_text(const std::string& base64) {
    const bool blanks = std::any_of(base64.begin(), base64.end(), [](char c) {
        return c == '\n' || c == '\r' || c == ' ' || c == '\t';
    });
    if (!blanks) return QByteArray(base64.data(), static_cast<qsizetype>(base64.size()));
    QByteArray text;
    text.reserve(static_cast<qsizetype>(base64.size()));
    for (char c : base64)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text.append(c);
    return text;
}

Thumbnail error_outcome(QString error, bool disconnect) {
    Thumbnail out;
    out.kind = Thumbnail::Kind::Error;
    out.error = std::move(error);
    out.disconnect = disconnect;
    return out;
}

}  // namespace

Result<ThumbnailRequest> ThumbnailRequest::from_json(const Json& query) {
    if (auto ok = require_object(query); !ok) return Failure{ok.error()};
    auto width = optional_integer(query, "width", kThumbnailWidth, 16, kMaxWidth);
    if (!width) return Failure{width.error()};
    auto height = optional_integer(query, "height", kThumbnailHeight, 16, kMaxHeight);
    if (!height) return Failure{height.error()};
    return ThumbnailRequest{static_cast<int>(width.value()), static_cast<int>(height.value())};
}

Json ThumbnailReply::to_json() const {
    return Json{{"success", true},
                {"thumbnail", thumbnail},
                {"format", format},
                {"width", width},
                {"height", height}};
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
    QImage image = reader.read();
    if (image.isNull()) return Failure{QStringLiteral("Thumbnail is not an image")};
    return image;
}

Thumbnail read_thumbnail(const Json& reply) {
    if (!reply.is_object()) return error_outcome(QStringLiteral("Reply is not a JSON object"), true);
    if (!succeeded(reply)) {
        const QString error = reply.empty() ? QStringLiteral("No response") : error_text(reply);
        const bool transport = error.contains(QLatin1String("connection"), Qt::CaseInsensitive) ||
                               error.contains(QLatin1String("pool"), Qt::CaseInsensitive);
        return error_outcome(error, transport);
    }
    const auto it = reply.find("thumbnail");
    if (it == reply.end() || it->is_null()) return {};
    if (!it->is_string()) return error_outcome(QStringLiteral("Thumbnail is not Base64 text"), true);
    const std::string& base64 = it->get_ref<const std::string&>();
    if (base64.empty()) return {};
    Result<QImage> image = decode_thumbnail(base64);
    if (!image) return error_outcome(image.error(), true);
    Thumbnail out;
    out.kind = Thumbnail::Kind::Image;
    out.image = std::move(image).value();
    return out;
}

Thumbnail fetch_thumbnail(const ClientConnection& client) {
    const QString endpoint = QStringLiteral("%1?width=%2&height=%3")
                                 .arg(QLatin1String(kThumbnail.path))
                                 .arg(kThumbnailWidth)
                                 .arg(kThumbnailHeight);
    return read_thumbnail(client.api_call(endpoint, QLatin1String(kThumbnail.method), nullptr,
                                          kThumbnailTimeout, kThumbnail.max_reply_bytes));
}

}  // namespace bc::api::screen
