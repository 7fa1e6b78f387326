#pragma once
// The TLS side of a request to an agent with a key: TLS 1.3 only, the
// console's certificate presented from memory, and the agent's certificate
// taken only when the SHA-256 of its DER is the fingerprint pinned for it.
// The certificates are self-signed, so no chain and no name is checked: the
// pin is the whole check, and a mismatch fails the handshake before a byte
// of the request is sent.
//
// Each request to a keyed agent brings a TlsCheck; a connection made for it
// keeps the check it was made with (a kept connection outlives its first
// request), and the request reads afterwards what the handshake found: the
// fingerprint the agent presented, whether it was the pinned one, and
// whether the agent then ended the handshake with an alert (in TLS 1.3 an
// agent that does not trust the console's certificate says so only after
// the console has finished its side).
//
// TLS sessions are never resumed: every new connection shows its
// certificate, so every new connection is checked against the pin.

#include <curl/curl.h>

#include <QByteArray>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace bc::net {

// The console's certificate and private key (PEM), as ConsoleKey holds them.
struct ConsoleIdentity {
    QByteArray certificate_pem;
    QByteArray private_key_pem;
};

class TlsCheck : public std::enable_shared_from_this<TlsCheck> {
  public:
    // `handshakes`, when given, counts every TLS connection begun with it.
    TlsCheck(std::string pin, std::shared_ptr<std::atomic<std::size_t>> handshakes);

    const std::string& pin() const { return pin_; }
    // "sha256:…" of the certificate the agent presented; empty when the
    // handshake never got that far (or the connection was a kept one).
    std::string presented() const;
    bool pin_matched() const { return pin_matched_.load(); }
    // The agent ended the handshake or the connection with a fatal alert.
    bool agent_alerted() const { return agent_alert_.load(); }

    // The OpenSSL hooks; not for other callers.
    void begin_handshake();
    bool check_presented(const std::string& fingerprint);
    void note_agent_alert() { agent_alert_ = true; }

  private:
    const std::string pin_;
    const std::shared_ptr<std::atomic<std::size_t>> handshakes_;
    mutable std::mutex mutex_;  // guards presented_
    std::string presented_;
    std::atomic<bool> pin_matched_{false};
    std::atomic<bool> agent_alert_{false};
};

// Makes `easy` (after the transport's own set-up) speak TLS 1.3 to the
// agent with `identity` (none: no certificate is presented, and an agent
// that asks for one refuses the console) and check the agent's certificate
// against `check`. `check` must live until the transfer has ended.
void set_up_tls(CURL* easy, const ConsoleIdentity* identity, TlsCheck* check);

}  // namespace bc::net
