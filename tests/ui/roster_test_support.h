#pragma once
// Shared by the roster tests: thumbnails as agents send them, and waiting
// until a client's thumbnail fetch has finished and its outcome is shown.

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <string>

#include "client/client_controller.h"
#include "fixtures/fake_agent.h"

namespace bc::test {

inline constexpr const char* kThumbnailPath = "/api/screen/thumbnail";

// An image of the given size as Base64 text, the way an agent sends it.
inline std::string image_base64(int width = 230, int height = 150, QColor colour = Qt::darkCyan,
                                const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data().toBase64().toStdString();
}

inline void serve_thumbnail(FakeAgent& agent, const std::string& base64) {
    agent.reply("GET", kThumbnailPath,
                AgentReply::json({{"success", true}, {"thumbnail", base64}}));
}

// True when no thumbnail fetch of the client is in flight: its controller
// clears the mark as it takes the outcome, so after this the outcome is shown.
inline bool fetch_idle(const ClientController* client) { return !client->thumbnail_in_flight(); }

}  // namespace bc::test

// Waits until the agent has had `count` thumbnail requests, their fetch has
// ended and its outcome has reached the client's controller and tile.
#define BC_SETTLE_THUMBNAILS(agent, client, count)                                           \
    do {                                                                                     \
        QTRY_VERIFY_WITH_TIMEOUT(                                                            \
            (agent).requests(bc::test::kThumbnailPath).size() >= std::size_t(count), 15000); \
        QTRY_VERIFY_WITH_TIMEOUT(bc::test::fetch_idle(client), 15000);                       \
        QCoreApplication::processEvents();                                                   \
    } while (false)
