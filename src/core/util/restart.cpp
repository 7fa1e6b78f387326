#include "util/restart.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <cstring>

#include "util/settings.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace bc {

QString start_restarted_instance(const QString& program, const QString& client_password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QString::fromLatin1(CLIENT_PWD_ENV));
    if (!client_password.isEmpty())
        env.insert(QString::fromLatin1(CLIENT_PWD_ENV), client_password);

    QProcess process;
    process.setProgram(program);
    process.setArguments({QString::fromLatin1(SKIP_AUTH_FLAG)});
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    if (!process.startDetached()) {
        const QString error = process.errorString();
        return error.isEmpty() ? QStringLiteral("could not start %1").arg(program) : error;
    }
    return {};
}

QString take_handed_over_password() {
    char* value = std::getenv(CLIENT_PWD_ENV);
    if (!value) return {};
    const QString password = QString::fromLocal8Bit(value);
    // The strings of the environment are the process's own memory; the
    // first ones are also what /proc/<pid>/environ shows.
    std::memset(value, 0, std::strlen(value));
    qunsetenv(CLIENT_PWD_ENV);
    return password;
}

bool is_restart_mode(const QStringList& arguments) {
    return arguments.mid(1).contains(QString::fromLatin1(SKIP_AUTH_FLAG));
}

}  // namespace bc
