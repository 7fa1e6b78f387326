#include "net/agent_tls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "keys/console_key.h"

namespace bc::net {
namespace {

// The fingerprint of a certificate as protocol/key_fingerprint.h writes it;
// empty when it cannot be taken.
std::string fingerprint_of(X509* certificate) { return certificate_fingerprint(certificate); }

// The check of a connection lives as long as its SSL_CTX (one per
// connection in libcurl), held through the context's extra data.
int check_index() {
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::shared_ptr<TlsCheck>*>(data);
        });
    return index;
}

TlsCheck* check_of(const SSL_CTX* context) {
    auto* held =
        static_cast<std::shared_ptr<TlsCheck>*>(SSL_CTX_get_ex_data(context, check_index()));
    return held ? held->get() : nullptr;
}

// Replaces OpenSSL's chain verification: the leaf alone, against the pin.
int verify_pinned(X509_STORE_CTX* store, void* arg) {
    auto* check = static_cast<TlsCheck*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    const std::string presented = fingerprint_of(leaf);
    if (check && !presented.empty() && check->check_presented(presented)) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

void watch_alerts(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) == 0) return;
    // The high byte of `value` is the alert's level: 2 is fatal.
    if ((value >> 8) != SSL3_AL_FATAL) return;
    if (TlsCheck* check = check_of(SSL_get_SSL_CTX(ssl))) check->note_agent_alert();
}

CURLcode prepare_context(CURL*, void* ssl_ctx, void* userptr) {
    auto* context = static_cast<SSL_CTX*>(ssl_ctx);
    auto* check = static_cast<TlsCheck*>(userptr);
    if (!check) return CURLE_SSL_CERTPROBLEM;
    try {
        auto* held = new std::shared_ptr<TlsCheck>(check->shared_from_this());
        if (SSL_CTX_set_ex_data(context, check_index(), held) != 1) {
            delete held;
            return CURLE_OUT_OF_MEMORY;
        }
    } catch (...) {
        return CURLE_OUT_OF_MEMORY;
    }
    check->begin_handshake();
    // libcurl asks for no verification (the chain is self-signed); the
    // pin check must still fail the handshake, so the peer is verified,
    // by the pin alone.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &verify_pinned, check);
    SSL_CTX_set_info_callback(context, &watch_alerts);
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return CURLE_OK;
}

curl_blob blob_of(const QByteArray& bytes) {
    curl_blob blob;
    blob.data = const_cast<char*>(bytes.constData());
    blob.len = static_cast<size_t>(bytes.size());
    blob.flags = CURL_BLOB_COPY;
    return blob;
}

}  // namespace

TlsCheck::TlsCheck(std::string pin, std::shared_ptr<std::atomic<std::size_t>> handshakes)
    : pin_(std::move(pin)), handshakes_(std::move(handshakes)) {}

std::string TlsCheck::presented() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

void TlsCheck::begin_handshake() {
    if (handshakes_) ++*handshakes_;
}

bool TlsCheck::check_presented(const std::string& fingerprint) {
    {
        std::lock_guard lock(mutex_);
        presented_ = fingerprint;
    }
    const bool matched = !pin_.empty() && fingerprint == pin_;
    pin_matched_ = matched;
    return matched;
}

void set_up_tls(CURL* easy, const ConsoleIdentity* identity, TlsCheck* check) {
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3));
    // The chain is self-signed and the agent is known by its address: the
    // pin (prepare_context) is the check instead.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    if (identity && !identity->certificate_pem.isEmpty() && !identity->private_key_pem.isEmpty()) {
        curl_blob certificate = blob_of(identity->certificate_pem);
        curl_blob key = blob_of(identity->private_key_pem);
        curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &certificate);
        curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
        curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &prepare_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(check));
}

}  // namespace bc::net
