#pragma once
// Result<T>: a value or the text of what went wrong, for operations whose
// failure the caller has to show (a status label, a console line).
//
//   Result<QByteArray> r = bcrypt_hash(...);
//   if (!r) show(r.error()); else use(r.value());
//
// Failure{text} converts to any Result<T>, so a function returns
// `Failure{QStringLiteral("...")}` on its error paths.

#include <QString>
#include <optional>
#include <utility>

namespace bc {

struct Failure {
    QString error;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Failure failure) : error_(std::move(failure.error)) {}  // NOLINT

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }

    // Empty when ok().
    const QString& error() const { return error_; }

  private:
    std::optional<T> value_;
    QString error_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : ok_(false), error_(std::move(failure.error)) {}  // NOLINT

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const QString& error() const { return error_; }

  private:
    bool ok_ = true;
    QString error_;
};

}  // namespace bc
