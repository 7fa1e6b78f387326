#pragma once
// Starting a fresh console in restart mode.

#include <QString>
#include <QStringList>

namespace bc {

// Starts `program` detached with the single argument "--skip-auth" and a copy
// of this process's environment; a non-empty client password is handed over
// in BRINDLECOVE_CLIENT_PWD (and without one the copy holds no such
// variable). Does not wait. Returns an empty string on success, otherwise
// the failure text.
QString start_restarted_instance(const QString& program, const QString& client_password);

// Takes BRINDLECOVE_CLIENT_PWD out of this process's environment and
// returns its value (empty when unset). The value is overwritten where it
// stood before the variable is removed, so neither a program the console
// starts later (a VNC viewer, a restarted console without a password) nor a
// look at /proc/<pid>/environ finds it. Call it before any other thread
// reads the environment.
QString take_handed_over_password();

// Whether "--skip-auth" is among the arguments (argv[0] excluded).
bool is_restart_mode(const QStringList& arguments);

}  // namespace bc
