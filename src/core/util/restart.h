#pragma once
// Starting a fresh console in restart mode.

#include <QString>
#include <QStringList>

namespace bc {

// Starts `program` detached with the single argument "--skip-auth" and a copy
// of this process's environment; a non-empty client password is handed over
// in BRINDLECOVE_CLIENT_PWD. Does not wait. Returns an empty string on
// success, otherwise the failure text.
QString start_restarted_instance(const QString& program, const QString& client_password);

// Whether "--skip-auth" is among the arguments (argv[0] excluded).
bool is_restart_mode(const QStringList& arguments);

}  // namespace bc
