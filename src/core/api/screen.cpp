#include "api/screen.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cctype>

#include "api/request.h"
#include "net/client_connection.h"
#include "net/direct_request.h"
#include "util/json_parse.h"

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
    std::string body;
    bool too_large = false;
    request.sink = [&](std::string_view chunk) {
        if (static_cast<long long>(body.size() + chunk.size()) > kMaxCaptureBytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    net::DirectResponse response = net::direct_request(request);
    if (too_large) {
        Capture out;
        out.error = QStringLiteral("Screen capture larger than %1 MB").arg(kMaxCaptureBytes >> 20);
        return out;
    }
    if (response.ok()) response.body = std::move(body);
    return read_capture(response);
}

Json ReceiveRequest::to_json() const {
    if (action == QLatin1String("start"))
        return Json{{"broadcast_url", broadcast_url.toStdString()}, {"action", "start"}};
    return Json{{"action", action.toStdString()}};
}

ReceiveRequest ReceiveRequest::from_json(const Json& body) {
    return {QString::fromStdString(field(body, "action", "")),
            QString::fromStdString(field(body, "broadcast_url", ""))};
}

Result<ReceiveRequest> ReceiveRequest::from_json_strict(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto action = required_text(body, "action");
    if (!action) return Failure{action.error()};
    if (action.value() == "stop") return stop();
    if (action.value() != "start")
        return Failure{QStringLiteral("\"action\" must be \"start\" or \"stop\"")};
    auto url = required_text(body, "broadcast_url");
    if (!url) return Failure{url.error()};
    return start(QString::fromStdString(url.value()));
}

void receive(const ClientConnection& client, const ReceiveRequest& request) {
    (void)call(client, kReceive, request.to_json(), kReceiveTimeout);
}

}  // namespace bc::api::screen
