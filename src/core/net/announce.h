#pragma once
// The agents' announce datagram and what the console makes of it.
//
// An announce is one UDP datagram of at most 1024 bytes holding a JSON
// object in UTF-8:
//
//   {"type": "brindlecove_announce", "ip": "10.0.0.7", "port": 5695,
//    "hostname": "lab-pc-07"}
//
// parse_announce() is the whole decision on one datagram, without sockets:
// an announce to act on, a datagram to drop silently (another "type"), or
// an error whose text the listener prints.

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace bc {

inline constexpr const char* ANNOUNCE_TYPE = "brindlecove_announce";
inline constexpr std::size_t MAX_ANNOUNCE_BYTES = 1024;

struct Announce {
    QString host;       // the address the client is added under
    int port = 0;       // the agent's HTTP port
    QString name;       // the machine's name, for the log line only
    QString source;     // the sender's address
    QString announced;  // the datagram's "ip", or the sender's address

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
// error here too.
//
// Rules:
// - the bytes must be UTF-8 text holding one JSON object, else an error;
// - "type" must be exactly ANNOUNCE_TYPE, else the datagram is ignored;
// - "ip" defaults to the source, "port" to DEFAULT_PORT and "hostname" to
//   "Unknown";
// - the host is the source, except for datagrams from exactly "127.0.0.1"
//   (an agent on this machine), whose host is the announced "ip".
//
// A field that is present with a value of the wrong kind (a "port" given as
// text, an "ip" given as a number, null for either) makes the datagram an
// error naming the field, rather than being taken as missing: an agent that
// sends such a datagram is broken, and the administrator should hear of it
// instead of seeing the client appear under a guessed address or port. The
// same holds for a "port" outside 1..65535 and an empty "ip".
AnnounceResult parse_announce(const QByteArray& bytes, const QString& source);

// The error for a datagram longer than MAX_ANNOUNCE_BYTES, of which the
// listener reads only the first MAX_ANNOUNCE_BYTES.
AnnounceResult oversized_announce();

}  // namespace bc
