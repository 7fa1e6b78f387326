// The session file as start-up reads it. The first input byte picks the
// layer: the file's bytes as they are (Fernet framing and Base64), or the
// rest sealed with this machine's key first, so the record inside (JSON,
// fields, fingerprint, expiry) is what gets fuzzed. Loading never throws,
// and a file that did not load is gone afterwards.

#include <QCryptographicHash>
#include <QFile>
#include <cstdlib>

#include "auth/fernet.h"
#include "fuzz_home.h"
#include "store/machine_identity.h"
#include "store/session_manager.h"
#include "util/settings.h"

namespace {

const bc::MachineIdentity kMachine{QStringLiteral("fuzz-pc"), QStringLiteral("Linux"),
                                   0x0242ac110002ULL};

const bc::Fernet& machine_cipher() {
    static const bc::Fernet cipher = [] {
        const QByteArray key = QCryptographicHash::hash(bc::machine_fingerprint(kMachine).toUtf8(),
                                                        QCryptographicHash::Sha256);
        return bc::Fernet::from_raw_key(key).value();
    }();
    return cipher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bc::fuzz::use_private_home();
    if (size == 0) return 0;
    QByteArray content = bc::fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        bc::Result<QByteArray> sealed = machine_cipher().encrypt(content);
        if (!sealed) std::abort();
        content = sealed.value();
    }
    bc::fuzz::write_config_file(bc::SESSION_FILE, content);

    // Fixed time, so an expiry in the input may lie either side of it.
    bc::SessionManager sessions(
        QString::fromLatin1(bc::SESSION_FILE), 8, [] { return 1'800'000'000.0; },
        [] { return kMachine; });
    const QString token = sessions.load_session();
    const bool there = QFile::exists(sessions.session_file());
    if (token.isEmpty() == there) std::abort();  // kept exactly when it loaded
    if (!token.isEmpty() && !sessions.is_valid()) std::abort();
    QFile::remove(sessions.session_file());
    return 0;
}
