// Renders the delivered pictures from their SVG sources at build time:
//   bc_render_assets <logo.svg> <logo.png> <icon.svg> <favicon-32x32.png> <favicon.ico>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

QImage render(const char* svg, QSize size) {
    QSvgRenderer renderer{QString::fromLocal8Bit(svg)};
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    if (!renderer.isValid()) return {};
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

bool save(const QImage& image, const char* path, const char* format) {
    if (image.isNull() || !image.save(QString::fromLocal8Bit(path), format)) {
        std::fprintf(stderr, "bc_render_assets: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s logo.svg logo.png icon.svg icon.png icon.ico\n", argv[0]);
        return 2;
    }
    const bool ok = save(render(argv[1], {360, 100}), argv[2], "PNG") &&
                    save(render(argv[3], {32, 32}), argv[4], "PNG") &&
                    save(render(argv[3], {64, 64}), argv[5], "ICO");
    return ok ? 0 : 1;
}
