#include "net/plain_agents_setting.h"

#include <QSettings>

#include "util/config_dir.h"

namespace bc::net {
namespace {

QString file_or_default(const QString& settings_file) {
    return settings_file.isEmpty() ? config_path(QString::fromLatin1(SETTINGS_FILE))
                                   : settings_file;
}

}  // namespace

bool load_plain_agents_setting(const QString& settings_file) {
    const QSettings settings(file_or_default(settings_file), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return false;
    return settings.value(QLatin1String(PLAIN_AGENTS_SETTING), false).toBool();
}

bool save_plain_agents_setting(bool allowed, const QString& settings_file) {
    QSettings settings(file_or_default(settings_file), QSettings::IniFormat);
    settings.setValue(QLatin1String(PLAIN_AGENTS_SETTING), allowed);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace bc::net
