#pragma once
// Screen images of a client: the tile's thumbnail and the live view's full
// capture; and the console's own screen broadcast, which agents are told to
// show or to stop showing.

#include <QImage>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/reply.h"
#include "protocol/json_parse.h"
#include "protocol/screen.h"

namespace bc::net {
struct DirectResponse;
}

namespace bc::api::screen {

using namespace bc::protocol::screen;

// A picture more than this many times the asked size in either dimension
// is decoded straight to a size that fits the asked one, so a hostile agent
// cannot make the console hold a huge image per client.
inline constexpr int kOversizeFactor = 4;

// What one thumbnail fetch comes to.
struct Thumbnail {
    enum class Kind {
        Unchanged,  // "success" without a thumbnail: the tile keeps what it shows
        Image,      // a picture to show
        Same,       // the very picture decoded last time: shown again, not decoded
        Error,      // a text to show instead
    };
    Kind kind = Kind::Unchanged;
    QImage image;
    // Image and Same: the digest of the thumbnail's Base64 text, which the
    // next fetch passes back as `last`.
    std::uint64_t digest = 0;
    QString error;
    // The client no longer counts as reachable: a transport failure (the
    // error mentions "connection" or "pool") or a reply that is not a
    // picture.
    bool disconnect = false;
};

// A digest of a thumbnail's Base64 text; never 0.
std::uint64_t thumbnail_digest(std::string_view base64);

// The reply of the thumbnail request, read as the tile shows it. A
// thumbnail whose text has the digest `last` (0: none) is not decoded:
// Kind::Same.
Thumbnail read_thumbnail(const Json& reply, std::uint64_t last = 0);

// Base64 text (line breaks and blanks allowed) to an image, decoded at its
// own size unless oversized (see kOversizeFactor). An opaque 32-bit picture
// comes back in 24 bits a pixel (Format_RGB888), over pages of its own when
// it fits the asked size; any other as decoded. Fails with "Invalid Base64
// in thumbnail" or "Thumbnail is not an image".
Result<QImage> decode_thumbnail(const std::string& base64);

// A copy of a decoded picture with pixels of its own (over pages of its own
// when it is a 24-bit one that fits the asked size).
QImage copy_picture(const QImage& picture);

// "/api/screen/thumbnail?width=230&height=150", the endpoint as fetched.
QString thumbnail_endpoint();

// --- the live view's full capture: a direct request (kCapture) ---

// An error body is read as JSON only up to this size and nesting depth.
inline constexpr long long kMaxErrorBytes = 1024 * 1024;
inline constexpr int kMaxErrorDepth = MAX_JSON_DEPTH;

// What one capture request comes to.
struct Capture {
    enum class Kind {
        Image,    // status 200 with an image type: `image` holds the encoded bytes
        Refused,  // any other answer: `error` is what the reply says went wrong
        Timeout,  // connecting or a wait for data timed out
        Failed,   // no answer (refused, lost, too large): `error` says why
    };
    Kind kind = Kind::Failed;
    std::string image;
    QString error;
};

// The answer to a capture request. Refused: the "error" text of the reply's
// JSON object, "Unknown error" when it has none, "HTTP {status}" when the
// body is not JSON.
Capture read_capture(const net::DirectResponse& response);

// GET "/api/screen/capture" on a connection of its own, with "X-Auth-Token"
// when a token is set, no query, 5 s.
Capture capture(const ClientConnection& client);

// --- the console's screen broadcast ---

// POST "/api/screen/receive"; the reply is not read, failures are ignored.
void receive(const ClientConnection& client, const ReceiveRequest& request);

}  // namespace bc::api::screen
