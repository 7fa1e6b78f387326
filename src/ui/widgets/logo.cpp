#include "widgets/logo.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <stdexcept>

#include "theme.h"
#include "util/console.h"
#include "util/program_dir.h"

namespace bc::ui {
namespace {

QPixmap render_svg(const QString& path) {
    if (!QFileInfo::exists(path))
        throw std::runtime_error("No such file: '" + path.toStdString() + "'");
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        throw std::runtime_error("cannot parse SVG image '" + path.toStdString() + "'");
    const QSize size = renderer.defaultSize();
    if (size.isEmpty()) throw std::runtime_error("SVG image has no size: " + path.toStdString());
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

}  // namespace

void load_logo(QLabel* label) {
    const QDir dir(program_dir());
    try {
        label->setPixmap(render_svg(dir.filePath(QStringLiteral("brindlecove-inapp.svg"))));
        return;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to load SVG logo: ") + e.what());
    }
    QPixmap png;
    if (png.load(dir.filePath(QStringLiteral("../brindlecove-logo.png")))) {
        label->setPixmap(png.scaled(180, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        return;
    }
    label->setText(QStringLiteral("🖥️ Brindlecove"));
    style_label(label, 20, true, QStringLiteral("primary"));
}

}  // namespace bc::ui
