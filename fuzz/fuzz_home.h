#pragma once
// For the fuzz targets that read files of the configuration folder: a
// private HOME with that folder in it, and a console that prints nothing.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "fuzz_support.h"
#include "util/config_dir.h"
#include "util/console.h"

namespace bc::fuzz {

// Once per process: HOME in a fresh folder (removed at exit) with the
// configuration folder in it, and console lines dropped.
inline void use_private_home() {
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir();
        if (!dir->isValid()) std::abort();
        qputenv("HOME", QFile::encodeName(dir->path()));
        if (!ensure_config_dir().isEmpty()) std::abort();
        set_console_sink([](const std::string&) {});
        std::atexit([] { delete home; });
        return dir;
    }();
    (void)home;
}

inline void write_config_file(const char* name, const QByteArray& content) {
    QFile file(config_path(QString::fromLatin1(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    if (file.write(content) != content.size()) std::abort();
}

}  // namespace bc::fuzz
