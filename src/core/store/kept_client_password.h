#pragma once
// The client password kept for the login session: one entry of the user's
// credential store (service "Brindlecove Admin", key "client_password"),
// never a file. A console started again while its login session is valid
// skips the login window, where the password is typed; it reads this entry
// instead, so that it still reaches its agents.
//
// Start-up writes the entry when a login window yields the password, and
// removes it when a login ends without one: the entry then belongs to no
// valid session. 🔑 Console key writes it when the administrator sets
// another password.
//
// The password itself is never printed; failures name the store only.
// UI thread only (the store is reached through a local event loop).

#include <QString>

#include "protocol/result.h"

namespace bc {

inline constexpr const char* CLIENT_PASSWORD_KEY = "client_password";

struct KeptClientPassword {
    QString password;  // empty when none could be read
    // Why there is none: "none is kept in the keyring for this login
    // session", or why the store cannot be used ("the credential store is
    // unavailable (…)"). Empty when the password was read.
    QString missing;
};

// The kept password, or why there is none.
KeptClientPassword load_kept_client_password();

// Stores the password, replacing an earlier one. A failure (the store is
// unavailable or refused) prints "[Auth] Client password not kept: {why};
// a start within this session asks for it again" and says why.
Result<void> keep_client_password(const QString& password);

// Removes the entry; a missing entry or an unusable store is ignored.
void forget_kept_client_password();

}  // namespace bc
