#pragma once
// Result<T>: a value or the text of what went wrong, for operations whose
// failure the caller has to show (a status label, a console line).
//
//   Result<QByteArray> r = bcrypt_hash(...);
//   if (!r) show(r.error()); else use(r.value());
//
// Failure{text} converts to any Result<T>, so a function returns
// `Failure{QStringLiteral("...")}` on its error paths.
//
// Both are BasicResult<T, F>, a value or a failure of type F; the agent's
// Outcome<T> (agent/outcome.h) is the same with an HTTP status and text.
// error() gives what a failure of F shows: error_of(failure), found next to F.

#include <QString>
#include <optional>
#include <utility>

namespace bc {

template <typename T, typename F>
class [[nodiscard]] BasicResult {
  public:
    BasicResult(T value) : value_(std::move(value)) {}        // NOLINT(google-explicit-constructor)
    BasicResult(F failure) : failure_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }

    // The default F when ok().
    decltype(auto) error() const { return error_of(failure_); }

  private:
    std::optional<T> value_;
    F failure_;
};

template <typename F>
class [[nodiscard]] BasicResult<void, F> {
  public:
    BasicResult() = default;
    BasicResult(F failure) : ok_(false), failure_(std::move(failure)) {}  // NOLINT

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    decltype(auto) error() const { return error_of(failure_); }

  private:
    bool ok_ = true;
    F failure_;
};

struct Failure {
    QString error;
};

// Empty when ok().
inline const QString& error_of(const Failure& failure) { return failure.error; }

template <typename T>
using Result = BasicResult<T, Failure>;

}  // namespace bc
