// The live view's work per frame: decode a 1920x1080 JPEG and shrink it
// with Lanczos into the window's 1004x753 image area (1004x565 shown),
// ours (libvips) next to Pillow's LANCZOS on the same bytes in the same run.
// Also the agreement of the two results (PSNR).
//
//   build/bench/bench_live_view [runs]       (VIPS_CONCURRENCY=1 for one thread)

#include <vips/vips.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "image/lanczos.h"
#include "screen_bench_support.h"

namespace {

const char* kPillow = R"PY(
import io, sys, time
from PIL import Image
data = open(sys.argv[1], "rb").read()
w, h, runs = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def once():
    im = Image.open(io.BytesIO(data))
    im.load()
    return im.resize((w, h), Image.LANCZOS)
once()
times, cpu = [], []
for _ in range(runs):
    t, c = time.perf_counter(), time.process_time()
    out = once()
    times.append((time.perf_counter() - t) * 1000)
    cpu.append((time.process_time() - c) * 1000)
times.sort()
cpu.sort()
out.save(sys.argv[5])
print(times[len(times) // 2], cpu[len(cpu) // 2])
)PY";

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    QTemporaryDir dir;

    const QImage picture = bc::bench::desktop_picture(1920, 1080);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 85);
    }
    const QString jpeg_path = dir.filePath(QStringLiteral("frame.jpg"));
    {
        QFile f(jpeg_path);
        f.open(QIODevice::WriteOnly);
        f.write(jpeg);
    }
    const QSize area(1004, 753);
    const QSize shown = bc::image::fit_size(picture.size(), area);
    const std::string bytes = jpeg.toStdString();

    QImage ours;
    std::vector<double> cpu;
    const std::vector<double> ms = bc::bench::time_runs(
        runs,
        [&] {
            auto r = bc::image::decode_and_fit(bytes, area);
            if (!r) std::fprintf(stderr, "decode failed: %s\n", qPrintable(r.error()));
            ours = r.value();
        },
        &cpu);
    const double our_ms = bc::bench::median(ms);

    const QString pillow_png = dir.filePath(QStringLiteral("pillow.png"));
    const QString out =
        bc::bench::run_python(QString::fromLatin1(kPillow),
                              {jpeg_path, QString::number(shown.width()),
                               QString::number(shown.height()), QString::number(runs), pillow_png});

    std::printf(
        "live view: decode + Lanczos shrink of a 1920x1080 JPEG (%lld bytes) into %dx%d -> %dx%d, "
        "%d runs\n",
        static_cast<long long>(jpeg.size()), area.width(), area.height(), shown.width(),
        shown.height(), runs);
    std::printf("  ours (libvips %s, %d threads)  median %7.2f ms  p90 %7.2f ms  CPU %7.2f ms\n",
                vips_version_string(), vips_concurrency_get(), our_ms,
                bc::bench::percentile(ms, 0.9), bc::bench::median(cpu));
    if (out.isEmpty()) {
        std::printf("  reference: Pillow (python3-pil) is not available\n");
        return 0;
    }
    const double pillow_ms = out.section(QLatin1Char(' '), 0, 0).toDouble();
    const double pillow_cpu = out.section(QLatin1Char(' '), 1, 1).toDouble();
    std::printf(
        "  Pillow LANCZOS                     median %7.2f ms                CPU %7.2f ms\n",
        pillow_ms, pillow_cpu);
    std::printf("  ratio ours / Pillow: %.2f wall, %.2f CPU (goal: at most 1.00)\n",
                our_ms / pillow_ms, bc::bench::median(cpu) / pillow_cpu);
    const QImage reference(pillow_png);
    std::printf("  agreement with Pillow's result: PSNR %.1f dB\n",
                bc::bench::psnr(ours, reference));
    return 0;
}
