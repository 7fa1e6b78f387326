// The screens' image rules: the fitting size, Lanczos shrinking and JPEG
// coding through libvips, decoding hostile images, the live view's owner-only
// debug file replacing whatever stood at its name, and the broadcast's
// capture of a real X screen (an Xvfb of the test's own).

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

#include "broadcast/capture_loop.h"
#include "broadcast/screen_capture.h"
#include "child_process.h"
#include "fileio/safe_file.h"
#include "fixtures/socket_guard.h"
#include "image/lanczos.h"

using bc::test::Xvfb;

namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return buffer.data();
}

QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256);
    }
    return image;
}

std::uint32_t crc32_of(const QByteArray& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real 1x1 PNG whose header then claims another size.
QByteArray png_claiming(quint32 width, quint32 height) {
    QByteArray png = encoded(pattern(1, 1), "PNG");
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ...
    auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    put(16, width);
    put(20, height);
    put(29, crc32_of(png.mid(12, 17)));
    return png;
}

// Paints the X screen's root window one colour.
bool paint_root(const std::string& display, std::uint32_t pixel) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t value = pixel;
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &value);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
    xcb_disconnect(c);
    return true;
}

}  // namespace

class TestScreenImages : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void fit_size_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("2560x1440 into the frame bound")
            << QSize(2560, 1440) << QSize(1280, 720) << QSize(1280, 720);
        // 768 rows are more than the bound's 720: the frame stays within it.
        QTest::newRow("1024x768 is taller than the bound")
            << QSize(1024, 768) << QSize(1280, 720) << QSize(960, 720);
        QTest::newRow("1024x576 fits unchanged")
            << QSize(1024, 576) << QSize(1280, 720) << QSize(1024, 576);
        QTest::newRow("1920x1080 into the frame bound")
            << QSize(1920, 1080) << QSize(1280, 720) << QSize(1280, 720);
        QTest::newRow("full HD into the live view area")
            << QSize(1920, 1080) << QSize(1004, 753) << QSize(1004, 565);
        QTest::newRow("4:3 into a wide area")
            << QSize(1600, 1200) << QSize(1004, 600) << QSize(800, 600);
        QTest::newRow("exactly the bound")
            << QSize(1280, 720) << QSize(1280, 720) << QSize(1280, 720);
        QTest::newRow("one side over") << QSize(1281, 500) << QSize(1280, 720) << QSize(1280, 500);
        QTest::newRow("tall") << QSize(100, 4000) << QSize(1280, 720) << QSize(18, 720);
        QTest::newRow("a line") << QSize(4000, 1) << QSize(1280, 720) << QSize(1280, 1);
        QTest::newRow("never below one pixel")
            << QSize(1, 10000) << QSize(100, 100) << QSize(1, 100);
        QTest::newRow("no bound: full size") << QSize(1920, 1080) << QSize() << QSize(1920, 1080);
        QTest::newRow("bound of zero width")
            << QSize(1920, 1080) << QSize(0, 500) << QSize(1920, 1080);
    }
    void fit_size() {
        QFETCH(QSize, image);
        QFETCH(QSize, bound);
        QFETCH(QSize, fitted);
        QCOMPARE(bc::image::fit_size(image, bound), fitted);
    }

    void shrinking_gives_the_fitted_size_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("bound");
        QTest::newRow("half") << QSize(2560, 1440) << QSize(1280, 720);
        QTest::newRow("live view") << QSize(1920, 1080) << QSize(1004, 753);
        QTest::newRow("odd factor") << QSize(1366, 768) << QSize(1003, 751);
        QTest::newRow("eight times") << QSize(3840, 2160) << QSize(480, 270);
        QTest::newRow("already fits") << QSize(640, 480) << QSize(1004, 753);
    }
    void shrinking_gives_the_fitted_size() {
        QFETCH(QSize, image);
        QFETCH(QSize, bound);
        const QSize fitted = bc::image::fit_size(image, bound);
        const QImage source = pattern(image.width(), image.height());

        const auto shrunk = bc::image::shrink_to_fit(source, bound);
        QVERIFY2(shrunk.ok(), qPrintable(shrunk.error()));
        QCOMPARE(shrunk.value().size(), fitted);

        const auto decoded = bc::image::decode_and_fit(encoded(source, "PNG").toStdString(), bound);
        QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
        QCOMPARE(decoded.value().size(), fitted);
        QCOMPARE(decoded.value().format(), QImage::Format_RGB888);

        QSize shown;
        const auto jpeg = bc::image::encode_jpeg_fit(source, bound, 70, &shown);
        QVERIFY2(jpeg.ok(), qPrintable(jpeg.error()));
        QCOMPARE(shown, fitted);
        QCOMPARE(QImage::fromData(QByteArray::fromStdString(jpeg.value())).size(), fitted);
    }

    // A flat colour stays that colour through the filter, in every channel
    // order the console meets.
    void colours_survive_shrinking() {
        QImage flat(1920, 1080, QImage::Format_RGB32);
        flat.fill(QColor(200, 40, 90));
        const auto shrunk = bc::image::shrink_to_fit(flat, {1004, 753});
        QVERIFY(shrunk.ok());
        QCOMPARE(shrunk.value().pixelColor(500, 280), QColor(200, 40, 90));

        const std::string png = encoded(flat, "PNG").toStdString();
        const auto decoded = bc::image::decode_and_fit(png, {1004, 753});
        QVERIFY(decoded.ok());
        QCOMPARE(decoded.value().pixelColor(0, 0), QColor(200, 40, 90));

        const bc::image::BgrxView view{flat.constBits(), flat.width(), flat.height(),
                                       static_cast<int>(flat.bytesPerLine())};
        const auto jpeg = bc::image::encode_jpeg_fit(view, {1280, 720}, 70);
        QVERIFY(jpeg.ok());
        const QColor got =
            QImage::fromData(QByteArray::fromStdString(jpeg.value())).pixelColor(640, 360);
        QVERIFY2(std::abs(got.red() - 200) < 6 && std::abs(got.green() - 40) < 6 &&
                     std::abs(got.blue() - 90) < 6,
                 qPrintable(got.name()));
    }

    void decoding_what_agents_send_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");  // invalid: the decode fails
        QTest::addColumn<QString>("error");
        QImage alpha(300, 200, QImage::Format_ARGB32);
        alpha.fill(QColor(10, 200, 30, 0));
        QTest::newRow("png with alpha") << encoded(alpha, "PNG") << QSize(300, 200) << QString();
        QTest::newRow("grey png") << encoded(
                                         pattern(64, 48).convertToFormat(QImage::Format_Grayscale8),
                                         "PNG")
                                  << QSize(64, 48) << QString();
        QTest::newRow("jpeg") << encoded(pattern(640, 360), "JPEG", 80) << QSize(640, 360)
                              << QString();
        const QByteArray jpeg = encoded(pattern(640, 360), "JPEG", 80);
        QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() / 2) << QSize() << QString();
        QTest::newRow("not an image")
            << QByteArray("hello world, no image here") << QSize() << QString();
        QTest::newRow("empty") << QByteArray() << QSize() << QString();
        QTest::newRow("header claims 40000 x 40000")
            << png_claiming(40000, 40000) << QSize()
            << QStringLiteral("Image too large: 40000x40000");
        QTest::newRow("header claims 20000 x 9000, past the budget")
            << png_claiming(20000, 9000) << QSize()
            << QStringLiteral("Image too large: 20000x9000");
    }
    void decoding_what_agents_send() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(QString, error);
        const auto decoded = bc::image::decode_and_fit(bytes.toStdString(), QSize(1004, 753));
        if (size.isValid()) {
            QVERIFY2(decoded.ok(), qPrintable(decoded.error()));
            QCOMPARE(decoded.value().size(), size);
        } else {
            QVERIFY(!decoded.ok());
            QVERIFY(!decoded.error().isEmpty());
            if (!error.isEmpty()) QCOMPARE(decoded.error(), error);
        }
    }

    void alpha_is_flattened_onto_black() {
        QImage clear(100, 100, QImage::Format_ARGB32);
        clear.fill(QColor(255, 255, 255, 0));
        const auto decoded = bc::image::decode_and_fit(encoded(clear, "PNG").toStdString(), {});
        QVERIFY(decoded.ok());
        QCOMPARE(decoded.value().pixelColor(50, 50), QColor(0, 0, 0));
    }

    void replacing_a_file_data() {
        QTest::addColumn<QString>("planted");  // what stands at the name before
        QTest::newRow("nothing") << "";
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to another file") << "link";
        QTest::newRow("a dangling link") << "dangling";
    }
    void replacing_a_file() {
        QFETCH(QString, planted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("liveview_debug.jpg"));
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        {
            QFile v(victim);
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write("precious");
        }
        if (planted == QLatin1String("file")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old content that is longer than the new");
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(victim, path));
        } else if (planted == QLatin1String("dangling")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere/created")), path));
        }

        const auto written = bc::write_file_atomically(path, QByteArray("\xff\xd8new frame"), 0600);
        QVERIFY2(written.ok(), qPrintable(written.error()));

        struct stat st {};
        QCOMPARE(lstat(path.toLocal8Bit().constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 0777, 0600u);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("\xff\xd8new frame"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("precious"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
        // No temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }

    void replacing_fails_in_a_missing_folder() {
        QTemporaryDir dir;
        const auto written =
            bc::write_file_atomically(dir.filePath(QStringLiteral("no/such/x.jpg")), "x", 0600);
        QVERIFY(!written.ok());
        QVERIFY(!written.error().isEmpty());
    }

    // The broadcast's capture of a real X screen: a screen larger than the
    // bound with the same proportions is sent at exactly 1280 x 720, one
    // within the bound unchanged, a 4:3 one at the bound's height; the
    // colours come through in their order.
    void broadcast_frame_of_a_real_screen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("frame");
        QTest::newRow("2560x1440") << QSize(2560, 1440) << QSize(1280, 720);
        QTest::newRow("1024x768") << QSize(1024, 768) << QSize(960, 720);
        QTest::newRow("800x600") << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("1920x1200") << QSize(1920, 1200) << QSize(1152, 720);
    }
    void broadcast_frame_of_a_real_screen() {
        QFETCH(QSize, screen);
        QFETCH(QSize, frame);
        if (!bc::test::on_path("Xvfb")) QSKIP("Xvfb is not installed");
        Xvfb x(screen.width(), screen.height());
        QVERIFY2(x.ok(), "Xvfb did not start");
        QVERIFY(paint_root(x.display(), 0x00C83C5A));  // R 200, G 60, B 90

        const bc::broadcast::Grabber grab =
            bc::broadcast::x11_screen(QString::fromStdString(x.display()))();
        QSize shown;
        const auto made = bc::broadcast::make_frame(grab, &shown);
        QVERIFY2(made.ok(), qPrintable(made.error()));
        QCOMPARE(shown, frame);
        const QImage decoded = QImage::fromData(QByteArray::fromStdString(*made.value()), "JPEG");
        QCOMPARE(decoded.size(), frame);
        const QColor got = decoded.pixelColor(frame.width() / 2, frame.height() / 2);
        QVERIFY2(std::abs(got.red() - 200) < 6 && std::abs(got.green() - 60) < 6 &&
                     std::abs(got.blue() - 90) < 6,
                 qPrintable(got.name()));
    }

    void capture_goes_through_shared_memory() {
        if (!bc::test::on_path("Xvfb")) QSKIP("Xvfb is not installed");
        Xvfb x(640, 480);
        QVERIFY(x.ok());
        bc::broadcast::ScreenCapture capture(QString::fromStdString(x.display()));
        for (int i = 0; i < 3; ++i) {
            const auto view = capture.grab();
            QVERIFY2(view.ok(), qPrintable(view.error()));
            QCOMPARE(view.value().width, 640);
            QCOMPARE(view.value().height, 480);
        }
        QVERIFY(capture.shared_memory());
    }

    void capture_without_a_display_fails() {
        bc::broadcast::ScreenCapture capture(QStringLiteral(":4093"));
        const auto view = capture.grab();
        QVERIFY(!view.ok());
        QCOMPARE(view.error(), QStringLiteral("Cannot open the X display :4093"));
    }
};

BC_TEST_GUILESS_MAIN(TestScreenImages)
#include "test_screen_images.moc"
