// The imaging module as the console meets it: not linked, found beside the
// program on first use, and libvips in memory only from then on.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtTest>

#include "fixtures/socket_guard.h"
#include "image/lanczos.h"

namespace {

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return maps.readAll().contains(library);
}

}  // namespace

class TestImagingModule : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void loaded_on_first_use() {
        QVERIFY(!mapped("libvips"));
        QVERIFY(!mapped("libbrindlecove-imaging"));
        // What needs no image library works without it.
        QCOMPARE(bc::image::fit_size({1920, 1080}, {1280, 720}), QSize(1280, 720));
        QVERIFY(!mapped("libvips"));

        QImage sent(64, 48, QImage::Format_RGB32);
        sent.fill(QColor(200, 40, 10));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        sent.save(&buffer, "PNG");
        const bc::Result<QImage> shrunk =
            bc::image::decode_and_fit(buffer.data().toStdString(), {32, 32});
        QVERIFY2(shrunk.ok(), qPrintable(shrunk.ok() ? QString() : shrunk.error()));
        QCOMPARE(shrunk.value().size(), QSize(32, 24));
        QCOMPARE(shrunk.value().pixelColor(16, 12), QColor(200, 40, 10));
        QVERIFY(mapped("libbrindlecove-imaging"));
        QVERIFY(mapped("libvips"));

        const bc::Result<std::string> jpeg = bc::image::encode_jpeg_fit(sent, {32, 32}, 80);
        QVERIFY(jpeg.ok());
        QVERIFY(jpeg.value().rfind("\xFF\xD8", 0) == 0);
    }
};

BC_TEST_GUILESS_MAIN(TestImagingModule)
#include "test_imaging_module.moc"
