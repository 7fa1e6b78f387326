#include "protocol/dns.h"

#include "protocol/lists.h"
#include "protocol/request.h"

namespace bc::protocol::dns {

Json SearchRequest::to_json() const { return Json{{"domain", domain}}; }

Result<SearchRequest> SearchRequest::from_json(const Json& query) {
    if (auto ok = require_object(query); !ok) return Failure{ok.error()};
    auto domain = optional_text(query, "domain", "");
    if (!domain) return Failure{domain.error()};
    return SearchRequest{std::move(domain).value()};
}

Json DnsEntry::to_json() const {
    Json entry = Json::object();
    entry["timestamp"] = timestamp;
    entry["query_type"] = query_type;
    entry["domain"] = domain;
    return entry;
}

DnsEntry DnsEntry::from_json(const Json& entry) {
    return DnsEntry{text_field(entry, "timestamp"), text_field(entry, "query_type"),
                    text_field(entry, "domain")};
}

Json DnsListing::to_json(const char* key) const {
    Json list = Json::array();
    for (const DnsEntry& entry : entries) list.push_back(entry.to_json());
    Json reply = Json::object();
    reply["success"] = true;
    reply[key] = std::move(list);
    reply["count"] = static_cast<long long>(entries.size());
    return reply;
}

DnsListing DnsListing::from_json(const Json& reply, const char* key) {
    DnsListing listing;
    const Json::array_t* list = array_field(reply, key);
    if (!list) return listing;
    listing.entries.reserve(list->size());
    for (const Json& entry : *list) listing.entries.push_back(DnsEntry::from_json(entry));
    return listing;
}

}  // namespace bc::protocol::dns
