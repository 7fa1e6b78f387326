#pragma once
// One entry of the user's credential store (on Linux the desktop's secret
// store over D-Bus, on Windows the credential vault, on macOS the keychain),
// through QtKeychain. Only the same user account can read it.
//
// QtKeychain works asynchronously; each call here runs its job to the end in
// a local event loop that leaves user input queued, so a window may call
// them like ordinary functions without its buttons firing meanwhile.
// Needs a QCoreApplication; UI thread only.

#include <QString>
#include <optional>

#include "protocol/result.h"

namespace bc {

class CredentialStore {
  public:
    CredentialStore(QString service, QString key);

    // The stored text, nullopt when there is no entry; a failure when the
    // store cannot be reached or refuses access.
    Result<std::optional<QString>> read() const;

    // Stores the text, replacing an earlier entry.
    Result<void> write(const QString& secret) const;

    // Removes the entry; a missing entry is no error.
    Result<void> remove() const;

  private:
    QString service_;
    QString key_;
};

}  // namespace bc
