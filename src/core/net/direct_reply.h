#pragma once
// A direct request whose answer is a JSON reply: the open-URL request and
// the network scan's ping send theirs outside api_call, and read the body
// themselves.
//
// The body is collected up to a byte cap (a larger one aborts the request)
// and parsed once by the bounded reader (protocol/json_parse.h); a body that is
// not JSON, or nested too deeply, leaves `reply` null.

#include <cstddef>
#include <string>

#include "net/direct_request.h"
#include "protocol/json_field.h"

namespace bc::net {

struct DirectReply {
    int status = 0;     // 0 after a transport failure or an aborted body
    Json reply;         // the parsed body; null when it was not JSON
    std::string error;  // empty when a body was read

    // Status 200 with a JSON object whose "success" is true.
    bool succeeded() const;
};

// `cap`: the endpoint's max_reply_bytes.
DirectReply direct_json(DirectRequest request, std::size_t cap);

}  // namespace bc::net
