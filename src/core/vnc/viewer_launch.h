#pragma once
// Starting an outside VNC viewer pointed at a client's VNC server.
//
// The candidates are tried in a fixed order; the first that starts wins.
// Each is started with exactly one argument, the server's address, in the
// candidate's form: form A "{host}::{port}" (TigerVNC, TightVNC and the
// viewer delivered with the console), form B "{host}:{port}" (RealVNC,
// UltraVNC and "vncviewer" on the search path). No shell is involved, the
// viewer is detached (on Windows with DETACHED_PROCESS) and never waited
// for, and it never learns the password.
//
// The Windows paths stay in the list on every system; elsewhere they are
// not paths of this file system and count as missing, like any program file
// that does not exist: the launch goes on to the next candidate silently.
// Any other start error prints "Error launching {program}: {error}" and the
// launch goes on.

#include <QString>
#include <QStringList>
#include <vector>

namespace bc::vnc {

enum class AddressForm {
    DoubleColon,  // A: "{host}::{port}"
    SingleColon,  // B: "{host}:{port}"
};

struct ViewerCandidate {
    QString program;  // a path, or a bare name looked up on the search path
    AddressForm form;
    bool search_path = false;
};

QString viewer_address(const QString& host, int port, AddressForm form);

// The ten candidates in their order. The first is "vnc/vncviewer.exe" in
// the folder of the console's own program file (util/program_dir.h).
std::vector<ViewerCandidate> viewer_candidates();

struct ViewerLaunch {
    bool started = false;
    QString program;   // the program that started (its path as found)
    QString argument;  // the one argument it was given
    qint64 pid = 0;    // the viewer's process id
};

// Tries the candidates in order; `started` false when none could start.
ViewerLaunch launch_vnc_viewer(const QString& host, int port);

}  // namespace bc::vnc
