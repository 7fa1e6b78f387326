#pragma once
// The failed-attempt count and the lockout of one login window.
//
// The count starts at 0 and only ever rises while the window is open: the
// first MAX_LOGIN_ATTEMPTS - 1 failures leave attempts remaining, the next
// one locks for LOCKOUT_SECONDS, and once the count has reached the limit
// every further failure locks again at once.

#include <QString>

#include "auth/clock.h"

namespace bc::ui {

class LoginAttempts {
  public:
    explicit LoginAttempts(Clock clock = {});

    // While locked: "Locked out. Try again in {n}s", n the whole seconds
    // left rounded down; empty when not locked.
    QString lockout_message() const;

    // Counts one failure and returns the status to show: the lockout text
    // when this failure locks, otherwise "{what}. {r} attempts remaining"
    // (what: "Invalid password", "Invalid 2FA code").
    QString fail(const QString& what);

    int failed_attempts() const { return count_; }
    double lockout_end() const { return lockout_end_; }

  private:
    Clock clock_;
    int count_ = 0;
    double lockout_end_ = 0;
};

}  // namespace bc::ui
