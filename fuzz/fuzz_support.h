#pragma once
// Shared pieces of the fuzz targets: a private HOME for the targets that
// read files of the configuration folder, a console that prints nothing,
// and the bytes of one input.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/config_dir.h"
#include "util/console.h"

namespace bc::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline std::string_view view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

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
