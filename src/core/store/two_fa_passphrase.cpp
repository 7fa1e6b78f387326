#include "store/two_fa_passphrase.h"

#include <QFile>

#include "auth/base64.h"
#include "auth/secure_random.h"
#include "store/secret_file.h"
#include "util/config_dir.h"

namespace bc {
namespace {

constexpr int GENERATED_BYTES = 32;

}  // namespace

Result<QByteArray> two_fa_key_passphrase(PassphraseMode mode) {
    const QByteArray from_env = qgetenv(TWO_FA_PASSPHRASE_ENV);
    if (!from_env.isEmpty()) return from_env;

    const QString path = config_path(QString::fromLatin1(TWO_FA_PASSPHRASE_FILE));
    if (QFile::exists(path)) {
        Result<QByteArray> stored = read_secret_file(path);
        if (!stored) return stored;
        const QByteArray passphrase = stored.value().trimmed();
        if (passphrase.isEmpty()) {
            return Failure{QStringLiteral("the pass phrase file %1 is empty").arg(path)};
        }
        return passphrase;
    }
    if (mode == PassphraseMode::ReadOnly) {
        return Failure{QStringLiteral("no key pass phrase: %1 is not set and %2 does not exist")
                           .arg(QString::fromLatin1(TWO_FA_PASSPHRASE_ENV), path)};
    }

    const QByteArray random = random_bytes(GENERATED_BYTES);
    if (random.isEmpty()) return Failure{QStringLiteral("the random source failed")};
    const QByteArray passphrase = base64url_encode_unpadded(random);
    if (const QString error = ensure_config_dir(); !error.isEmpty()) return Failure{error};
    if (Result<void> written = write_secret_file(path, passphrase); !written) {
        return Failure{written.error()};
    }
    return passphrase;
}

}  // namespace bc
