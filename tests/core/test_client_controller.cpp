// A client's controller as fetch outcomes reach it: what it shows, when it
// tells its tile, and the picture it keeps so that the same picture again
// is not decoded again.

#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "client/client_controller.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"

using bc::ClientController;
using bc::api::screen::Thumbnail;

namespace {

Thumbnail picture(std::uint64_t digest, QColor colour = Qt::darkCyan) {
    Thumbnail out;
    out.kind = Thumbnail::Kind::Image;
    out.image = QImage(230, 150, QImage::Format_RGB32);
    out.image.fill(colour);
    out.digest = digest;
    return out;
}

Thumbnail same(std::uint64_t digest) {
    Thumbnail out;
    out.kind = Thumbnail::Kind::Same;
    out.digest = digest;
    return out;
}

Thumbnail error(const char* text) {
    Thumbnail out;
    out.kind = Thumbnail::Kind::Error;
    out.error = QString::fromUtf8(text);
    return out;
}

}  // namespace

class TestClientController : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void the_same_picture_is_shown_anew() {
        ClientController client(std::make_shared<bc::ClientConnection>(
            bc::test::transport(), QStringLiteral("127.0.0.2")));
        QSignalSpy changed(&client, &ClientController::thumbnail_changed);

        client.apply_thumbnail(picture(7));
        QCOMPARE(changed.size(), 1);
        const QImage first = client.thumbnail();
        QCOMPARE(first.pixel(3, 3), QColor(Qt::darkCyan).rgb());

        // The same text again: the same pixels as a picture of its own.
        client.apply_thumbnail(same(7));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(client.thumbnail(), first);
        QVERIFY(client.thumbnail().cacheKey() != first.cacheKey());

        // "Same" as another picture than the last one decoded: nothing to show.
        client.apply_thumbnail(same(8));
        QCOMPARE(changed.size(), 2);

        // A new tile starts from "Loading..."; the same picture comes back.
        client.clear_thumbnail();
        QVERIFY(client.thumbnail().isNull());
        client.apply_thumbnail(same(7));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(client.thumbnail(), first);

        // After an error nothing is kept: "Same" shows nothing.
        client.apply_thumbnail(error("Screen locked"));
        QCOMPARE(client.thumbnail_error(), QStringLiteral("Screen locked"));
        client.apply_thumbnail(same(7));
        QCOMPARE(changed.size(), 4);
        QVERIFY(client.thumbnail().isNull());
        QCOMPARE(client.thumbnail_error(), QStringLiteral("Screen locked"));

        client.apply_thumbnail(picture(9, Qt::darkRed));
        QCOMPARE(client.thumbnail().pixel(3, 3), QColor(Qt::darkRed).rgb());
        QVERIFY(client.thumbnail_error().isEmpty());
    }
};

BC_TEST_GUILESS_MAIN(TestClientController)
#include "test_client_controller.moc"
