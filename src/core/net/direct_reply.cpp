#include "net/direct_reply.h"

#include <string_view>
#include <utility>

#include "protocol/json_parse.h"
#include "protocol/reply.h"

namespace bc::net {

bool DirectReply::succeeded() const { return status == 200 && protocol::succeeded(reply); }

DirectReply direct_json(DirectRequest request, std::size_t cap) {
    std::string body;
    request.sink = [&body, cap](std::string_view chunk) {
        if (body.size() + chunk.size() > cap) return false;
        body.append(chunk);
        return true;
    };
    const DirectResponse response = direct_request(request);
    DirectReply out;
    if (!response.ok()) {
        out.error = response.error;
        return out;
    }
    out.status = response.status;
    ParsedJson parsed = parse_json(body, cap);
    if (parsed) out.reply = std::move(parsed.value);
    return out;
}

}  // namespace bc::net
