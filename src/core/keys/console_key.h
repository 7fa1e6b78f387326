#pragma once
// The console's own key pair: an EC P-256 key and a self-signed certificate,
// made at the first start in the configuration folder ("console.key" and
// "console.crt", both 0600) and the same ever after, so that an agent which
// trusts this console's certificate keeps trusting it. The agents are paired
// with the certificate alone (--export-console-key); the private key never
// leaves the folder and is never printed.
//
// Both files are secret files (store/secret_file.h): written through a
// temporary file renamed into place, read only as regular files not behind
// a link. A key file that is there but cannot be read as a key (a planted
// link, garbage) is an error and is left as it is: replacing it would change
// the console's identity behind the administrator's back.

#include <openssl/types.h>

#include <QByteArray>
#include <QString>
#include <string>

#include "protocol/result.h"

namespace bc {

inline constexpr const char* CONSOLE_KEY_FILE = "console.key";
inline constexpr const char* CONSOLE_CERTIFICATE_FILE = "console.crt";

class ConsoleKey {
  public:
    // The pair in `folder`, made there first when there is no key yet. A
    // certificate that is missing or not the key's own is made anew from
    // the key.
    static Result<ConsoleKey> load_or_make(const QString& folder);

    // PEM texts.
    const QByteArray& certificate_pem() const { return certificate_pem_; }
    const QByteArray& private_key_pem() const { return private_key_pem_; }
    // "sha256:…" (protocol/key_fingerprint.h) of the certificate.
    const QString& fingerprint() const { return fingerprint_; }
    // Whether load_or_make() made the key pair.
    bool made() const { return made_; }

  private:
    QByteArray certificate_pem_;
    QByteArray private_key_pem_;
    QString fingerprint_;
    bool made_ = false;
};

// The fingerprint ("sha256:…") of a parsed certificate, a peer's in a TLS
// check; empty for none.
std::string certificate_fingerprint(const X509* certificate);

// Writes the certificate of the console's key pair (made first when there
// is none) to `file`, mode 0644: the public part only. Returns the
// fingerprint.
Result<QString> export_console_certificate(const QString& folder, const QString& file);

}  // namespace bc
