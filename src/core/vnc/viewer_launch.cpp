#include "vnc/viewer_launch.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "util/console.h"
#include "util/program_dir.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace bc::vnc {

QString viewer_address(const QString& host, int port, AddressForm form) {
    return QStringLiteral("%1%2%3")
        .arg(host, QLatin1String(form == AddressForm::DoubleColon ? "::" : ":"))
        .arg(port);
}

std::vector<ViewerCandidate> viewer_candidates() {
    using F = AddressForm;
    const QString own = QDir(program_dir()).filePath(QStringLiteral("vnc/vncviewer.exe"));
    return {
        {QDir::toNativeSeparators(own), F::DoubleColon},
        {QStringLiteral(R"(C:\Program Files\Brindlecove\vnc\vncviewer.exe)"), F::DoubleColon},
        {QStringLiteral(R"(C:\Program Files\TigerVNC\vncviewer.exe)"), F::DoubleColon},
        {QStringLiteral(R"(C:\Program Files (x86)\TigerVNC\vncviewer.exe)"), F::DoubleColon},
        {QStringLiteral(R"(C:\Program Files\TightVNC\tvnviewer.exe)"), F::DoubleColon},
        {QStringLiteral(R"(C:\Program Files (x86)\TightVNC\tvnviewer.exe)"), F::DoubleColon},
        {QStringLiteral(R"(C:\Program Files\RealVNC\VNC Viewer\vncviewer.exe)"), F::SingleColon},
        {QStringLiteral(R"(C:\Program Files\UltraVNC\vncviewer.exe)"), F::SingleColon},
        {QStringLiteral(R"(C:\Program Files (x86)\UltraVNC\vncviewer.exe)"), F::SingleColon},
        {QStringLiteral("vncviewer"), F::SingleColon, true},
    };
}

namespace {

// The program file to start, or empty when it does not exist here. A path
// that is not absolute on this system (a Windows path elsewhere) is never
// looked for in the working folder.
QString existing_program(const ViewerCandidate& candidate) {
    if (candidate.search_path) return QStandardPaths::findExecutable(candidate.program);
    const QString path = QDir::fromNativeSeparators(candidate.program);
    if (!QDir::isAbsolutePath(path)) return {};
    return QFileInfo::exists(path) ? path : QString();
}

}  // namespace

ViewerLaunch launch_vnc_viewer(const QString& host, int port) {
    for (const ViewerCandidate& candidate : viewer_candidates()) {
        const QString program = existing_program(candidate);
        if (program.isEmpty()) continue;
        const QString argument = viewer_address(host, port, candidate.form);
        QProcess process;
        process.setProgram(program);
        process.setArguments({argument});
        // The viewer's own chatter stays out of the console's output.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* args) { args->flags |= DETACHED_PROCESS; });
#endif
        qint64 pid = 0;
        if (process.startDetached(&pid)) return ViewerLaunch{true, program, argument, pid};
        console_line(QStringLiteral("Error launching %1: %2")
                         .arg(QDir::toNativeSeparators(candidate.program), process.errorString()));
    }
    return {};
}

}  // namespace bc::vnc
