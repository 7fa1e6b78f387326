#pragma once
// The remembered admin password: one entry of the user's credential store
// (service "Brindlecove Admin", key "admin_password"). Only the admin
// password is remembered from one login to the next; the client password
// is kept only for its login session (kept_client_password.h).
//
// The older form, REMEMBERED_PWD_FILE (".remembered_pwd": standard Base64 of
// the UTF-8 password), is still read when the store has no entry, and is
// removed whenever the password is saved or cleared, so the next login moves
// it into the store or drops it.
//
// UI thread only (the store is reached through a local event loop).

#include <QString>

namespace bc {

inline constexpr const char* REMEMBERED_PASSWORD_SERVICE = "Brindlecove Admin";
inline constexpr const char* REMEMBERED_PASSWORD_KEY = "admin_password";

// The remembered password, or empty when there is none. A failure (store
// unavailable, a broken file) prints
// "[Auth] Error loading remembered password: {error}" and yields empty.
QString load_remembered_password();

// Stores the password, replacing an earlier one, then removes the older
// file. A failure prints "[Auth] Error saving remembered password: {error}";
// it never stops the caller.
void save_remembered_password(const QString& password);

// Removes the store entry and the older file; failures are ignored.
void clear_remembered_password();

}  // namespace bc
