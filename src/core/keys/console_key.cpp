#include "keys/console_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <memory>

#include "fileio/safe_file.h"
#include "protocol/key_fingerprint.h"
#include "store/secret_file.h"

namespace bc {
namespace {

struct OpenSslFree {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

Owned<BIO> reader_of(const QByteArray& pem) {
    return Owned<BIO>(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
}

QByteArray written(const Owned<BIO>& bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? QByteArray(data, static_cast<qsizetype>(size)) : QByteArray();
}

QByteArray certificate_text(X509* cert) {
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
    return written(out);
}

QByteArray key_text(EVP_PKEY* key) {
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return written(out);
}

QString fingerprint_text(const X509* cert) {
    return QString::fromStdString(certificate_fingerprint(cert));
}

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// Self-signed, and never expiring (RFC 5280's 99991231235959Z): the agents
// pin it by its fingerprint, and a lab should not lose its console to a date.
Owned<X509> make_certificate(EVP_PKEY* key) {
    Owned<X509> cert(X509_new());
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7f;  // a positive number
    const Owned<BIGNUM> number(BN_bin2bn(serial, sizeof serial, nullptr));
    X509_NAME* name = X509_get_subject_name(cert.get());
    const bool ok =
        number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) &&
        X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr &&
        ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "99991231235959Z") == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("brindlecove-admin"), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
        add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        add_extension(cert.get(), NID_subject_key_identifier, "hash") &&
        add_extension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") &&
        X509_sign(cert.get(), key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

}  // namespace

Result<ConsoleKey> ConsoleKey::load_or_make(const QString& folder) {
    const QString key_path = QDir(folder).filePath(QString::fromLatin1(CONSOLE_KEY_FILE));
    const QString cert_path = QDir(folder).filePath(QString::fromLatin1(CONSOLE_CERTIFICATE_FILE));
    ConsoleKey out;
    Owned<EVP_PKEY> key;
    if (!path_entry_exists(key_path)) {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        out.private_key_pem_ = key ? key_text(key.get()) : QByteArray();
        if (out.private_key_pem_.isEmpty())
            return Failure{QStringLiteral("cannot make a key pair")};
        if (auto saved = write_secret_file(key_path, out.private_key_pem_); !saved)
            return Failure{saved.error()};
        out.made_ = true;
    } else {
        auto text = read_secret_file(key_path);
        if (!text) return Failure{text.error()};
        const Owned<BIO> in = reader_of(text.value());
        key.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!key) return Failure{QStringLiteral("%1 holds no private key").arg(key_path)};
        out.private_key_pem_ = text.value();
    }

    Owned<X509> cert;
    if (path_entry_exists(cert_path)) {
        // A link or a FIFO at the name is refused, never followed.
        auto text = read_secret_file(cert_path);
        if (!text) return Failure{text.error()};
        const Owned<BIO> in = reader_of(text.value());
        cert.reset(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
        if (cert && X509_check_private_key(cert.get(), key.get()) != 1) cert.reset();
    }
    if (!cert) {
        cert = make_certificate(key.get());
        if (!cert) return Failure{QStringLiteral("cannot make the console's certificate")};
        if (auto saved = write_secret_file(cert_path, certificate_text(cert.get())); !saved)
            return Failure{saved.error()};
    }
    out.certificate_pem_ = certificate_text(cert.get());
    out.fingerprint_ = fingerprint_text(cert.get());
    return out;
}

Result<QString> export_console_certificate(const QString& folder, const QString& file) {
    auto key = ConsoleKey::load_or_make(folder);
    if (!key) return Failure{key.error()};
    if (auto saved = write_file_atomically(file, key.value().certificate_pem(), 0644); !saved)
        return Failure{saved.error()};
    return key.value().fingerprint();
}

std::string certificate_fingerprint(const X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
    return protocol::key_fingerprint(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace bc
