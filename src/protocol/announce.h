#pragma once
// The agents' announce datagram and what the console makes of it.
//
// An announce is one UDP datagram of at most 1024 bytes holding a JSON
// object in UTF-8:
//
//   {"type": "brindlecove_announce", "ip": "10.0.0.7", "port": 5695,
//    "hostname": "lab-pc-07"}
//
// An agent with a key of its own adds what the link to it takes, fields a
// console of the plain protocol ignores:
//
//   "tls_port": 5695, "key": "sha256:<64 hex digits>"
//
// "key" is the fingerprint of the agent's certificate
// (protocol/key_fingerprint.h), the key the console pins; "tls_port" is the
// port it serves TLS on (the HTTP port when missing).
//
// announce_datagram() is the text our agent sends; parse_announce() is the
// console's whole decision on one datagram, without sockets: an announce to
// act on, a datagram to drop silently (another "type"), or an error whose
// text the listener prints.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <string>

namespace bc {

inline constexpr const char* ANNOUNCE_TYPE = "brindlecove_announce";
inline constexpr std::size_t MAX_ANNOUNCE_BYTES = 1024;

// The datagram our agent sends: {"type", "ip", "port", "hostname"} in this
// order, invalid UTF-8 in the name replaced; a host name that would make it
// longer than MAX_ANNOUNCE_BYTES is shortened.
// With a `key`, "tls_port" (`tls_port`, or `port` when 0) and "key" follow.
std::string announce_datagram(const std::string& ip, int port, const std::string& hostname,
                              const std::string& key = {}, int tls_port = 0);

struct Announce {
    QString host;         // the address the client is added under
    int port = 0;         // the agent's HTTP port
    QString name;         // the machine's name, for the log line only
    QString source;       // the sender's address
    QString announced;    // the datagram's "ip" (its JSON text when not a text),
                          // or the sender's address
    QString fingerprint;  // "key", a fingerprint; empty from a plain agent
    int tls_port = 0;     // "tls_port" (port when missing); 0 without a key

    // "{host}:{port}", the roster's key of the client.
    QString key() const;
};

struct AnnounceResult {
    enum class Kind { Announce, Ignored, Error };

    Kind kind = Kind::Ignored;
    Announce announce;  // only for Kind::Announce
    QString error;      // only for Kind::Error

    bool is_announce() const { return kind == Kind::Announce; }
    bool is_ignored() const { return kind == Kind::Ignored; }
    bool is_error() const { return kind == Kind::Error; }
};

// Decides on one datagram received from `source` (an IPv4 address in dotted
// form). `bytes` is the datagram as received; the listener reports a
// datagram longer than MAX_ANNOUNCE_BYTES itself, but a longer `bytes` is an
// error here too. Never throws.
//
// Rules:
// - the bytes must be UTF-8 text holding one JSON object, nested no deeper
//   than MAX_JSON_DEPTH, else an error (a number beyond a double's range,
//   such as "port": 1e400, makes the text not JSON);
// - "type" must be exactly ANNOUNCE_TYPE, else the datagram is ignored;
// - the host is the source, except for datagrams from exactly "127.0.0.1"
//   (an agent on this machine), whose host is the announced "ip";
// - "port" defaults to DEFAULT_PORT; present, it must be a whole number from
//   1 to 65535, else an error naming it;
// - "ip" defaults to the source. It decides the host only for "127.0.0.1",
//   and there it must be a non-empty text, else an error naming it. From any
//   other sender it is only shown: whatever it holds, the datagram counts;
// - "hostname" defaults to "Unknown" and is only shown;
// - "key", when present, must be a fingerprint as key_fingerprint() writes
//   one, else an error naming it (a damaged key is never taken for none);
//   "tls_port" then defaults to "port" and follows the rules of "port".
//   Without "key", "tls_port" is not looked at.
// A shown value that is not a text ("ip": 9, "hostname": null) is shown as
// its compact JSON text, so the administrator sees what the agent sent.
AnnounceResult parse_announce(const QByteArray& bytes, const QString& source);

// The error for a datagram longer than MAX_ANNOUNCE_BYTES, of which the
// listener reads only the first MAX_ANNOUNCE_BYTES.
AnnounceResult oversized_announce();

}  // namespace bc
