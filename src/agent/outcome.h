#pragma once
// Outcome<T>: a value, or the HTTP status and text of why there is none.
// The platform layer returns these; handlers turn an error into a reply.

#include <optional>
#include <string>
#include <utility>

#include "http.h"

namespace bc::agent {

struct Error {
    int status = 500;
    std::string message;

    Reply reply() const { return Reply::error(status, message); }
};

template <typename T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}         // NOLINT(google-explicit-constructor)
    Outcome(Error error) : error_(std::move(error)) {}     // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Error error) : ok_(false), error_(std::move(error)) {}  // NOLINT

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

private:
    bool ok_ = true;
    Error error_;
};

// A refused request: 400 with the text.
inline Error bad_request(const std::string& message) { return Error{400, message}; }

}  // namespace bc::agent
