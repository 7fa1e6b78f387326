#pragma once
// The agent's own key pair and the consoles it trusts.
//
// The key: an EC P-256 key and a self-signed certificate, made at the first
// start in the key folder ("key_dir", /var/lib/brindlecove by default) as
// agent.key and agent.crt, both 0600, the folder 0700 and owned by the
// agent's user. Files are written as a temporary file in the folder, synced
// and renamed over the name, so a link planted at a name is replaced, never
// written through; a link at a name, or at the folder's own place, is
// refused when read. The folder's parents are the system's (root's own).
//
// The trusted consoles: one PEM certificate per console in the folder
// "trusted_consoles" (/etc/brindlecove/consoles), installed by --trust.
// Nothing in that folder is read unless it is a regular file owned by root
// or the agent's user that no one else may write, and no more of it than
// kMaxTrustedConsoles files of kMaxCertificateBytes each.

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/result.h"

namespace bc::agent {

inline constexpr const char* kAgentKeyFile = "agent.key";
inline constexpr const char* kAgentCertificateFile = "agent.crt";
inline constexpr std::size_t kMaxCertificateBytes = 64 * 1024;
inline constexpr std::size_t kMaxTrustedConsoles = 256;

struct AgentKey {
    std::string certificate_pem;
    std::string key_pem;      // the private key, for the TLS server alone: never logged
    std::string fingerprint;  // protocol::key_fingerprint() of the certificate
    bool made = false;        // true when this call made the key pair
};

// The agent's key pair in `dir`, made there first when there is none. A
// key file that cannot be read as a key is an error, never replaced: a
// person should look at it before the agent's identity changes.
Result<AgentKey> load_or_make_agent_key(const std::string& dir);

struct TrustedConsole {
    std::string file;  // its name in the folder
    std::string fingerprint;
    std::string certificate_pem;
};

struct TrustedConsoles {
    std::vector<TrustedConsole> consoles;
    // One text per file that was passed over, and why.
    std::vector<std::string> skipped;
};

// The trusted set of `dir`; a missing folder trusts no one.
TrustedConsoles load_trusted_consoles(const std::string& dir);

// Checks that the PEM text is one certificate and nothing else (a private
// key, even beside a certificate, is refused), and returns it as its
// certificate alone, re-encoded, with its fingerprint.
Result<TrustedConsole> read_console_certificate(const std::string& pem);

// Installs the certificate of the file `source` in `dir` (made 0755 when
// missing) as "<hex of its fingerprint>.pem", mode 0644, written safely.
Result<TrustedConsole> trust_console(const std::string& source, const std::string& dir);

// The fingerprint of one PEM certificate; empty when it is none.
std::string certificate_fingerprint(const std::string& pem);
// The fingerprint of a parsed certificate (a peer's, in a TLS check);
// empty for none.
std::string certificate_fingerprint(const X509* certificate);

}  // namespace bc::agent
