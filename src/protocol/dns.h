#pragma once
// The DNS look-ups the agent logs on its machine: the whole log, a search of
// it by domain, the log as a file, and clearing it.
//
//   GET  "/api/dns/history"              -> DnsListing under "history"
//   GET  "/api/dns/search?domain={text}" SearchRequest -> DnsListing under "results"
//   GET  "/api/dns/download"             the log as a file (direct request)
//   POST "/api/dns/clear"                (no body) -> a status
//
// Which entries a search matches is the agent's decision. The console
// builds the search query with to_json(); our agent reads it with the strict
// from_json(). Our agent builds the replies with to_json(); the console
// reads them with the tolerant from_json(). The console's calls are in core
// (api/dns.h).

#include <string>
#include <vector>

#include "protocol/reply.h"

namespace bc::protocol::dns {

inline constexpr Endpoint kHistory{"GET", "/api/dns/history"};
inline constexpr Endpoint kSearch{"GET", "/api/dns/search"};
inline constexpr Endpoint kDownload{"GET", "/api/dns/download"};
inline constexpr Endpoint kClear{"POST", "/api/dns/clear", SMALL_REPLY_BYTES};
inline constexpr double kTimeout = 5.0;        // s, listing and search
inline constexpr double kClearTimeout = 10.0;  // s

// --- Requests (built by the console, read by our agent) ---

// The search's query {"domain"}: the text as typed.
struct SearchRequest {
    std::string domain;

    Json to_json() const;
    // A missing "domain" reads as "".
    static Result<SearchRequest> from_json(const Json& query);
};

// --- Replies (built by our agent, read by the console) ---

// One look-up: {"timestamp", "query_type", "domain"}.
struct DnsEntry {
    // Each "" when missing; a value that is not a text is kept as its
    // compact JSON text. An entry that is not an object has all three empty.
    std::string timestamp;   // date and time
    std::string query_type;  // the record type: "A", "AAAA", ...
    std::string domain;

    Json to_json() const;
    static DnsEntry from_json(const Json& entry);
};

// A listing reply, {"success": true, key: [entry, ...], "count"}, with the
// key "history" for the whole log or "results" for a search. "count" is the
// number of entries; the console does not read it.
inline constexpr const char* kHistoryKey = "history";
inline constexpr const char* kResultsKey = "results";
struct DnsListing {
    std::vector<DnsEntry> entries;  // every entry received, in order

    Json to_json(const char* key) const;
    // The array under `key`; empty when missing or not an array.
    static DnsListing from_json(const Json& reply, const char* key);
};

}  // namespace bc::protocol::dns
