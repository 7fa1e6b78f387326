// The screen broadcast: per frame of a 1920x1080 screen (an Xvfb of the
// bench's own showing a desktop-like picture) the capture through MIT-SHM,
// the Lanczos shrink to 1280x720 and the JPEG of quality 70, next to
// Pillow's LANCZOS + JPEG 70 on the same captured frame in the same run;
// what a Qt screen grab on the UI thread would cost instead; and the frames
// served per second to 60 concurrent pulling clients on loopback.
//
//   build/bench/bench_broadcast [runs] [seconds of pulling]

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>

#include "broadcast/capture_loop.h"
#include "broadcast/frame_server.h"
#include "broadcast/screen_capture.h"
#include "fixtures/child_process.h"
#include "fixtures/http_exchange.h"
#include "image/lanczos.h"
#include "screen_bench_support.h"

namespace {

const char* kPillow = R"PY(
import io, sys, time
from PIL import Image
raw = open(sys.argv[1], "rb").read()
w, h, runs = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def once():
    im = Image.frombuffer("RGB", (w, h), raw, "raw", "BGRX", 0, 1)
    im = im.resize((1280, 720), Image.LANCZOS)
    out = io.BytesIO()
    im.save(out, "JPEG", quality=70)
    return out.getvalue()
once()
times, cpu = [], []
for _ in range(runs):
    t, c = time.perf_counter(), time.process_time()
    data = once()
    times.append((time.perf_counter() - t) * 1000)
    cpu.append((time.process_time() - c) * 1000)
times.sort()
cpu.sort()
print(times[len(times) // 2], len(data), cpu[len(cpu) // 2])
)PY";

// Paints the picture onto the X screen's root window, in strips that fit
// one request.
bool show_on_root(const std::string& display, const QImage& picture) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const QImage rgb32 = picture.convertToFormat(QImage::Format_RGB32);
    const int strip = 32;
    for (int y = 0; y < rgb32.height(); y += strip) {
        const int rows = std::min(strip, rgb32.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc,
                      static_cast<uint16_t>(rgb32.width()), static_cast<uint16_t>(rows), 0,
                      static_cast<int16_t>(y), 0, screen->root_depth,
                      static_cast<uint32_t>(rgb32.bytesPerLine() * rows), rgb32.constScanLine(y));
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    const int pull_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bc::test::Xvfb xvfb(1920, 1080);
    if (!xvfb.ok()) {
        std::printf("Xvfb did not start\n");
        return 1;
    }
    // The Qt side (the grab on the UI thread) looks at the same screen.
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb.display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QImage picture = bc::bench::desktop_picture(1920, 1080);
    if (!show_on_root(xvfb.display(), picture)) {
        std::printf("could not draw on the screen\n");
        return 1;
    }

    // --- capture + shrink + encode, ours ---
    bc::broadcast::ScreenCapture capture(QString::fromStdString(xvfb.display()));
    bc::image::BgrxView view;
    const std::vector<double> grab_ms =
        bc::bench::time_runs(runs, [&] { view = capture.grab().value(); });
    std::string jpeg;
    std::vector<double> encode_cpu, frame_cpu;
    const std::vector<double> encode_ms = bc::bench::time_runs(
        runs,
        [&] {
            jpeg = bc::image::encode_jpeg_fit(view, bc::broadcast::kFrameBound,
                                              bc::broadcast::kJpegQuality)
                       .value();
        },
        &encode_cpu);
    const bc::broadcast::Grabber grabber = [&capture] { return capture.grab(); };
    const std::vector<double> frame_ms = bc::bench::time_runs(
        runs, [&] { (void)bc::broadcast::make_frame(grabber); }, &frame_cpu);
    const double ours = bc::bench::median(frame_ms);

    // --- the same captured frame through Pillow ---
    QTemporaryDir dir;
    const QString raw_path = dir.filePath(QStringLiteral("frame.bgrx"));
    {
        QFile f(raw_path);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(view.pixels),
                static_cast<qint64>(view.stride) * view.height);
    }
    const QString out = bc::bench::run_python(
        QString::fromLatin1(kPillow), {raw_path, QString::number(view.width),
                                       QString::number(view.height), QString::number(runs)});

    std::printf(
        "broadcast frame of a %dx%d screen -> 1280x720 JPEG q70 (%zu bytes), %d runs, capture "
        "through %s\n",
        view.width, view.height, jpeg.size(), runs,
        capture.shared_memory() ? "MIT-SHM" : "GetImage");
    std::printf("  capture                        median %7.2f ms  p90 %7.2f ms\n",
                bc::bench::median(grab_ms), bc::bench::percentile(grab_ms, 0.9));
    std::printf("  shrink + encode                median %7.2f ms  p90 %7.2f ms  CPU %7.2f ms\n",
                bc::bench::median(encode_ms), bc::bench::percentile(encode_ms, 0.9),
                bc::bench::median(encode_cpu));
    std::printf(
        "  ours, capture+shrink+encode    median %7.2f ms  p90 %7.2f ms  CPU %7.2f ms  (goal: "
        "under 30 ms)\n",
        ours, bc::bench::percentile(frame_ms, 0.9), bc::bench::median(frame_cpu));
    if (out.isEmpty()) {
        std::printf("  reference: Pillow (python3-pil) is not available\n");
    } else {
        const QStringList parts = out.split(QLatin1Char(' '));
        const double pillow = parts.value(0).toDouble();
        const double pillow_cpu = parts.value(2).toDouble();
        std::printf(
            "  Pillow LANCZOS + JPEG 70 (shrink + encode, %s bytes) median %7.2f ms  CPU %7.2f "
            "ms\n",
            qPrintable(parts.value(1)), pillow, pillow_cpu);
        std::printf("  ratio ours (shrink + encode) / Pillow: %.2f wall, %.2f CPU\n",
                    bc::bench::median(encode_ms) / pillow,
                    bc::bench::median(encode_cpu) / pillow_cpu);
        std::printf("  ratio ours (with capture) / Pillow (without): %.2f wall\n", ours / pillow);
    }

    // --- what grabbing on the UI thread would cost the UI instead ---
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const std::vector<double> qt_ms = bc::bench::time_runs(std::min(runs, 20), [&] {
            const QPixmap shot = screen->grabWindow(0);
            (void)shot.toImage();
        });
        std::printf(
            "  Qt grabWindow on the UI thread (the alternative): median %7.2f ms of UI time per "
            "frame;\n"
            "  ours costs the UI thread nothing: capture, shrink and encode run on the capture "
            "thread\n",
            bc::bench::median(qt_ms));
    }

    // --- frames served to 60 pulling clients ---
    auto slot = std::make_shared<bc::broadcast::FrameSlot>();
    slot->set(std::make_shared<const std::string>(jpeg));
    bc::broadcast::FrameServer server(slot);
    const std::string host = "127.0.0.8";
    if (!server.start(host, 0).ok()) {
        std::printf("frame server could not start\n");
        return 1;
    }
    std::atomic<bool> pulling{true};
    std::atomic<long> served{0}, failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 60; ++i) {
        clients.emplace_back([&] {
            while (pulling) {
                const auto r = bc::test::http_exchange(host, server.port(),
                                                       "GET /frame HTTP/1.0\r\n\r\n", 10000);
                if (r.status == 200 && r.body.size() == jpeg.size())
                    ++served;
                else
                    ++failed;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(pull_seconds));
    pulling = false;
    for (auto& t : clients) t.join();
    std::printf(
        "frame server: 60 concurrent pulling clients on loopback, %d s: %.0f frames/s (%ld "
        "failed), "
        "%.1f MB/s (goal: at least 200 frames/s)\n",
        pull_seconds, double(served) / pull_seconds, failed.load(),
        double(served) * double(jpeg.size()) / pull_seconds / 1e6);
    return 0;
}
