#include "util/program_dir.h"

#include <QCoreApplication>
#include <mutex>

namespace bc {
namespace {

std::mutex g_mutex;
QString g_override;

}  // namespace

QString program_dir() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.isEmpty()) return g_override;
    }
    return QCoreApplication::applicationDirPath();
}

void set_program_dir(const QString& dir) {
    std::lock_guard lock(g_mutex);
    g_override = dir;
}

}  // namespace bc
