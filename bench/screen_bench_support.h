#pragma once
// What the screen benchmarks share: a desktop-like test picture, timing of
// repeated runs, and Pillow (python3-pil) as the reference, run as a child
// process that times the same work on the same bytes itself.

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace bc::bench {

// Gradients, windows with title bars and rows of "text", a little noise:
// the kind of picture a classroom screen shows, not one a JPEG codec finds
// trivially easy.
inline QImage desktop_picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(20, 60, 120));
    sky.setColorAt(1, QColor(180, 120, 60));
    p.fillRect(image.rect(), sky);
    QRandomGenerator random(42);
    for (int w = 0; w < 9; ++w) {
        const QRect r(random.bounded(width - 500), random.bounded(height - 400),
                      300 + random.bounded(600), 200 + random.bounded(400));
        p.fillRect(r, QColor(245, 245, 245));
        p.fillRect(QRect(r.topLeft(), QSize(r.width(), 28)), QColor(40, 40, 60 + 20 * w));
        for (int line = 40; line < r.height() - 10; line += 16) {
            int x = r.left() + 10;
            while (x < r.right() - 40) {
                const int word = 10 + random.bounded(50);
                p.fillRect(QRect(x, r.top() + line, word, 9), QColor(30, 30, 30));
                x += word + 7;
            }
        }
    }
    p.end();
    for (int i = 0; i < width * height / 50; ++i) {
        const int x = random.bounded(width), y = random.bounded(height);
        image.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    }
    return image;
}

// The CPU time of the whole process (every thread) in milliseconds: on a
// busy machine a steadier measure of work done than the wall clock.
inline double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Milliseconds of each of `runs` calls, after one warm-up call; `cpu_ms`
// receives the process CPU time of each.
inline std::vector<double> time_runs(int runs, const std::function<void()>& work,
                                     std::vector<double>* cpu_ms = nullptr) {
    work();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double cpu = process_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (cpu_ms) cpu_ms->push_back(process_cpu_ms() - cpu);
    }
    return ms;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Runs /usr/bin/python3 on `script` with `args`; its standard output, or
// empty when it could not run.
inline QString run_python(const QString& script, const QStringList& args, int timeout_ms = 600000) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), script} + args);
    if (!python.waitForFinished(timeout_ms) || python.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", python.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// PSNR in dB of two RGB888 pictures of one size.
inline double psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            const double d = double(p[i]) - double(q[i]);
            sum += d * d;
        }
    }
    const double mse = sum / (double(x.width()) * x.height() * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace bc::bench
