// The announce rules on any datagram, from 127.0.0.1 (whose "ip" decides the
// host) or from another sender (first input byte odd or even). A decision
// always comes back, and an announce is a usable client key.

#include <cstdlib>

#include "fuzz_support.h"
#include "protocol/announce.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QString source =
        (data[0] & 1) ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.5");
    const bc::AnnounceResult r = bc::parse_announce(bc::fuzz::bytes(data + 1, size - 1), source);
    if (r.is_announce()) {
        if (r.announce.port < 1 || r.announce.port > 65535) std::abort();
        if (r.announce.host.isEmpty()) std::abort();
        if (source != QLatin1String("127.0.0.1") && r.announce.host != source) std::abort();
    }
    if (r.is_error() && r.error.isEmpty()) std::abort();
    return 0;
}
