#pragma once
// A direct request whose answer is a JSON reply: the open-URL request and
// the network scan's ping send theirs outside api_call, and read the body
// themselves.
//
// The body is collected up to a byte cap (a larger one aborts the request)
// and parsed once by the bounded reader (util/json_parse.h); a body that is
// not JSON, or nested too deeply, leaves `reply` null.

#include <cstddef>
#include <string>

#include "net/direct_request.h"
#include "util/json_field.h"

namespace bc::api {

// Far more than any status reply needs; a hostile peer cannot make the
// console hold more.
inline constexpr std::size_t kDirectReplyCap = 64 * 1024;

struct DirectReply {
    int status = 0;     // 0 after a transport failure or an aborted body
    Json reply;         // the parsed body; null when it was not JSON
    std::string error;  // empty when a body was read

    // Status 200 with a JSON object whose "success" is true.
    bool succeeded() const;
};

DirectReply direct_json(net::DirectRequest request, std::size_t cap = kDirectReplyCap);

}  // namespace bc::api
