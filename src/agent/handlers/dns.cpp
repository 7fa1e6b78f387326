#include "handlers/dns.h"

#include "handlers/common.h"
#include "protocol/dns.h"
#include "protocol/request.h"

namespace bc::agent::handlers::dns {
namespace {

// "" while the capture runs.
std::string unavailable(const Context& context) {
    return context.services.dns_unavailable ? context.services.dns_unavailable() : "";
}

}  // namespace

Reply history(const Context& context, const Request&) {
    if (const std::string why = unavailable(context); !why.empty()) return Reply::error(503, why);
    const protocol::dns::DnsListing log{context.services.dns->entries()};
    return Reply::json(log.to_json(protocol::dns::kHistoryKey));
}

Reply search(const Context& context, const Request& request) {
    auto asked = protocol::dns::SearchRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    if (const std::string why = unavailable(context); !why.empty()) return Reply::error(503, why);
    const protocol::dns::DnsListing found{context.services.dns->search(asked.value().domain)};
    return Reply::json(found.to_json(protocol::dns::kResultsKey));
}

Reply download(const Context& context, const Request&) {
    if (const std::string why = unavailable(context); !why.empty()) return Reply::error(503, why);
    std::string text = "# DNS look-ups of " + context.hostname() + "\n# timestamp\ttype\tdomain\n";
    for (const DnsEntry& e : context.services.dns->entries())
        text += e.timestamp + "\t" + e.query_type + "\t" + e.domain + "\n";
    Reply reply = Reply::bytes(std::move(text), "text/plain; charset=utf-8");
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"dns_history.txt\"");
    return reply;
}

Reply clear(const Context& context, const Request&) {
    if (const std::string why = unavailable(context); !why.empty()) return Reply::error(503, why);
    context.services.dns->clear();
    return Reply::json(protocol::message_reply("DNS history cleared"));
}

}  // namespace bc::agent::handlers::dns
