#include "store/kept_client_password.h"

#include "store/credential_store.h"
#include "store/remembered_password.h"
#include "util/console.h"
#include "util/printable.h"

namespace bc {
namespace {

// Beside the remembered admin password, under a key of its own.
CredentialStore client_password_entry() {
    return CredentialStore(QString::fromLatin1(REMEMBERED_PASSWORD_SERVICE),
                           QString::fromLatin1(CLIENT_PASSWORD_KEY));
}

}  // namespace

KeptClientPassword load_kept_client_password() {
    Result<std::optional<QString>> stored = client_password_entry().read();
    if (!stored) return {{}, stored.error()};
    if (!stored.value() || stored.value()->isEmpty())
        return {{}, QStringLiteral("none is kept in the keyring for this login session")};
    return {*stored.value(), {}};
}

Result<void> keep_client_password(const QString& password) {
    Result<void> written = client_password_entry().write(password);
    if (!written) {
        console_line(QStringLiteral("[Auth] Client password not kept: %1; a start within this "
                                    "session asks for it again")
                         .arg(printable(written.error())));
    }
    return written;
}

void forget_kept_client_password() { (void)client_password_entry().remove(); }

}  // namespace bc
