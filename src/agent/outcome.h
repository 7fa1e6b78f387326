#pragma once
// Outcome<T>: a value, or the HTTP status and text of why there is none.
// The platform layer returns these; handlers turn an error into a reply.
// The same BasicResult as the protocol's Result, with an Error for failure.

#include <string>

#include "http.h"
#include "protocol/result.h"

namespace bc::agent {

struct Error {
    int status = 500;
    std::string message;

    Reply reply() const { return Reply::error(status, message); }
};

// What error() gives: the Error itself.
inline const Error& error_of(const Error& error) { return error; }

template <typename T>
using Outcome = BasicResult<T, Error>;

// A refused request: 400 with the text.
inline Error bad_request(const std::string& message) { return Error{400, message}; }

}  // namespace bc::agent
