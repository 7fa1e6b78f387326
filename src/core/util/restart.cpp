#include "util/restart.h"

#include <QProcess>
#include <QProcessEnvironment>

#include "util/settings.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace bc {

QString start_restarted_instance(const QString& program, const QString& client_password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

bool is_restart_mode(const QStringList& arguments) {
    return arguments.mid(1).contains(QString::fromLatin1(SKIP_AUTH_FLAG));
}

}  // namespace bc
