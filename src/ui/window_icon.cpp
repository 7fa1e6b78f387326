#include "window_icon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <stdexcept>

#include "util/console.h"
#include "util/program_dir.h"

namespace bc::ui {

void set_window_icon(QWidget* window) {
    try {
        if (!window) throw std::invalid_argument("no window");
        const QDir favicon(QDir(program_dir()).filePath(QStringLiteral("favicon")));
        const QString ico = favicon.filePath(QStringLiteral("favicon.ico"));
        const QString png = favicon.filePath(QStringLiteral("favicon-32x32.png"));
        if (QFileInfo::exists(ico)) {
            const QIcon icon(ico);
            if (icon.isNull()) throw std::runtime_error("cannot read " + ico.toStdString());
            window->setWindowIcon(icon);
        } else if (QFileInfo::exists(png)) {
            QPixmap image;
            if (!image.load(png)) throw std::runtime_error("cannot decode " + png.toStdString());
            const QIcon icon(image);
            window->setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
        }
    } catch (const std::exception& e) {
        console_line(std::string("[Warning] Could not set window icon: ") + e.what());
    }
}

}  // namespace bc::ui
