#pragma once
// The access gates of start-up: password set-up, two-factor enrolment, the saved
// login session and the login window, in that order.

#include <QString>

namespace bc::app {

struct GateOutcome {
    bool proceed = false;        // false: a gate ended start-up (its line is printed)
    QString client_password;     // from the login window; empty otherwise
    bool login_skipped = false;  // a valid login session passed instead of the login
};

GateOutcome run_access_gates();

}  // namespace bc::app
