#include "gates/login_attempts.h"

#include <cmath>

#include "util/settings.h"

namespace bc::ui {

LoginAttempts::LoginAttempts(Clock clock) : clock_(std::move(clock)) {}

QString LoginAttempts::lockout_message() const {
    const double left = lockout_end_ - now(clock_);
    if (left <= 0) return {};
    return QStringLiteral("Locked out. Try again in %1s")
        .arg(static_cast<long long>(std::floor(left)));
}

QString LoginAttempts::fail(const QString& what) {
    ++count_;
    if (count_ >= MAX_LOGIN_ATTEMPTS) {
        lockout_end_ = now(clock_) + LOCKOUT_SECONDS;
        return QStringLiteral("Too many failed attempts. Locked for %1s").arg(LOCKOUT_SECONDS);
    }
    return QStringLiteral("%1. %2 attempts remaining").arg(what).arg(MAX_LOGIN_ATTEMPTS - count_);
}

}  // namespace bc::ui
