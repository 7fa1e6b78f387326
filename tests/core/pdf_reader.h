#pragma once
// Reads a PDF back the way a person would: its text through poppler's
// pdftotext (pages laid out, or words with their boxes) and its pages as
// pictures through pdftoppm, to check colours where the words stand.

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace bc::test {

struct PdfWord {
    QString text;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // points from the top-left corner
};

inline QByteArray run_poppler(const QString& tool, const QStringList& args) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        qWarning("%s (poppler-utils) is missing: run scripts/install-deps", qPrintable(tool));
        return {};
    }
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(tool), p.readAllStandardError().constData());
        return {};
    }
    return p.readAllStandardOutput();
}

// The text of every page, laid out as on the page.
inline QStringList pdf_pages(const QString& pdf) {
    QStringList pages =
        QString::fromUtf8(run_poppler("pdftotext", {"-layout", pdf, "-"})).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// The non-blank lines of a page, trimmed at the right.
inline QStringList page_lines(const QString& page) {
    QStringList out;
    for (QString line : page.split(QLatin1Char('\n'))) {
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        if (!line.trimmed().isEmpty()) out << line;
    }
    return out;
}

inline QString unescape_html(QString s) {
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}

// The words of one page (from 1) with their boxes.
inline QList<PdfWord> pdf_words(const QString& pdf, int page) {
    const QString html =
        QString::fromUtf8(run_poppler("pdftotext", {"-bbox", "-f", QString::number(page), "-l",
                                                    QString::number(page), pdf, "-"}));
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>)re"));
    QList<PdfWord> out;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out.append({unescape_html(m.captured(5)), m.captured(1).toDouble(),
                    m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble()});
    }
    return out;
}

// One page (from 1) as a picture, `scale` pixels per point.
inline QImage pdf_page_image(const QString& pdf, int page, int scale = 4) {
    QTemporaryDir dir;
    const QString stem = dir.filePath(QStringLiteral("page"));
    run_poppler("pdftoppm", {"-png", "-r", QString::number(72 * scale), "-f", QString::number(page),
                             "-l", QString::number(page), "-singlefile", pdf, stem});
    return QImage(stem + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// The colour of the ink in a box: its pixel farthest from white.
inline QColor ink_colour(const QImage& image, const PdfWord& w, int scale = 4) {
    QColor best(Qt::white);
    int best_light = 3 * 255;
    for (int y = int(w.y_min * scale); y < int(w.y_max * scale) && y < image.height(); ++y) {
        for (int x = int(w.x_min * scale); x < int(w.x_max * scale) && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int light = c.red() + c.green() + c.blue();
            if (light < best_light) {
                best_light = light;
                best = c;
            }
        }
    }
    return best;
}

inline bool near_colour(const QColor& c, int r, int g, int b, int tolerance = 40) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
}

}  // namespace bc::test
