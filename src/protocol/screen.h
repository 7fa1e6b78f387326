#pragma once
// Screen images of a client: the tile's thumbnail and the live view's full
// capture; and the console's own screen broadcast, which agents are told to
// show or to stop showing.

#include <QString>
#include <string>

#include "protocol/reply.h"

namespace bc::protocol::screen {

inline constexpr Endpoint kThumbnail{"GET", "/api/screen/thumbnail", IMAGE_REPLY_BYTES};

// The size asked for, which fits a tile's 230 x 165 picture area unscaled.
inline constexpr int kThumbnailWidth = 230;
inline constexpr int kThumbnailHeight = 150;
inline constexpr double kThumbnailTimeout = 8.0;  // s

// The query of a thumbnail request, as our agent reads it: "width" and
// "height" in pixels, the tile's size when missing.
struct ThumbnailRequest {
    int width = kThumbnailWidth;
    int height = kThumbnailHeight;

    static constexpr int kMinSide = 16;
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1080;
    // Refuses sizes outside kMinSide x kMinSide .. kMaxWidth x kMaxHeight.
    static Result<ThumbnailRequest> from_json(const Json& query);
};

// {"success": true, "thumbnail": Base64 of the encoded image, "format",
// "width", "height"}
struct ThumbnailReply {
    std::string thumbnail;        // Base64, no line breaks
    std::string format = "jpeg";  // "jpeg" or "png"
    int width = 0;
    int height = 0;

    Json to_json() const;
};

// --- the live view's full capture: a direct request whose body is the
// encoded picture itself ---

inline constexpr Endpoint kCapture{"GET", "/api/screen/capture"};
inline constexpr double kCaptureTimeout = 5.0;  // s, connecting and each wait for data
// A capture body beyond this is refused unread (a 16-bit PNG of an 8K
// screen stays well below it).
inline constexpr long long kMaxCaptureBytes = 256LL * 1024 * 1024;

// --- the console's screen broadcast ---

inline constexpr Endpoint kReceive{"POST", "/api/screen/receive", SMALL_REPLY_BYTES};
inline constexpr double kReceiveTimeout = 5.0;  // s

struct ReceiveRequest {
    QString action;         // "action": "start" or "stop"
    QString broadcast_url;  // "broadcast_url", only with "start"

    static ReceiveRequest start(const QString& url) { return {QStringLiteral("start"), url}; }
    static ReceiveRequest stop() { return {QStringLiteral("stop"), {}}; }
    // start: {"broadcast_url", "action"} in this order; stop: {"action"}.
    Json to_json() const;
    static ReceiveRequest from_json(const Json& body);  // "" for what is missing
    // As our agent reads it: "action" must be the text "start" or "stop";
    // with "start", "broadcast_url" must be present and a text (which
    // addresses it fetches is the agent's check). A stop ignores the rest.
    static Result<ReceiveRequest> from_json_strict(const Json& body);
};

}  // namespace bc::protocol::screen
