#pragma once
// Screen images of a client: the tile's thumbnail.

#include <QImage>
#include <QString>
#include <string>

#include "api/reply.h"

namespace bc::api::screen {

inline constexpr Endpoint kThumbnail{"GET", "/api/screen/thumbnail", IMAGE_REPLY_BYTES};

// The size asked for, which fits a tile's 230 x 165 picture area unscaled.
inline constexpr int kThumbnailWidth = 230;
inline constexpr int kThumbnailHeight = 150;
inline constexpr double kThumbnailTimeout = 8.0;  // s

// A picture more than this many times the asked size in either dimension
// is decoded straight to a size that fits the asked one, so a hostile agent
// cannot make the console hold a huge image per client.
inline constexpr int kOversizeFactor = 4;

inline constexpr Endpoint kCapture{"GET", "/api/screen/capture"};

// The query of a thumbnail request, as our agent reads it: "width" and
// "height" in pixels, the tile's size when missing.
struct ThumbnailRequest {
    int width = kThumbnailWidth;
    int height = kThumbnailHeight;

    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1080;
    // Refuses sizes outside 16 x 16 .. kMaxWidth x kMaxHeight.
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

// What one thumbnail fetch comes to.
struct Thumbnail {
    enum class Kind {
        Unchanged,  // "success" without a thumbnail: the tile keeps what it shows
        Image,      // a picture to show
        Error,      // a text to show instead
    };
    Kind kind = Kind::Unchanged;
    QImage image;
    QString error;
    // The client no longer counts as reachable: a transport failure (the
    // error mentions "connection" or "pool") or a reply that is not a
    // picture.
    bool disconnect = false;
};

// The reply of the thumbnail request, read as the tile shows it.
Thumbnail read_thumbnail(const Json& reply);

// Base64 text (line breaks and blanks allowed) to an image, decoded at its
// own size unless oversized (see kOversizeFactor). Fails with "Invalid
// Base64 in thumbnail" or "Thumbnail is not an image".
Result<QImage> decode_thumbnail(const std::string& base64);

// GET "/api/screen/thumbnail?width=230&height=150" with an 8 s time-out.
Thumbnail fetch_thumbnail(const ClientConnection& client);

}  // namespace bc::api::screen
