#pragma once
// SessionManager: the login session store.
//
// A successful login writes a session file into the configuration folder;
// later starts load it and skip the login while it is valid. The file is one
// Fernet token whose plaintext is the JSON record
//   {"token", "created_at", "expires_at", "device_fingerprint", "remember_device"}
// (in that order). Its key is the SHA-256 of the machine fingerprint, so a
// file only decrypts on the machine that wrote it, and the fingerprint inside
// is checked once more after decryption. The session holds no password.
//
// States: empty -> holding a token and an expiry (create_session or a
// successful load_session) -> empty again (invalidate). Every fault found
// while loading prints why, removes the file and leaves the object empty.
//
// Each caller makes its own short-lived object on the UI thread: the login
// window to write a session, start-up to read one. No locking.

#include <QString>
#include <optional>

#include "auth/clock.h"
#include "auth/fernet.h"
#include "protocol/result.h"
#include "store/machine_identity.h"
#include "util/settings.h"

namespace bc {

class SessionManager {
  public:
    // Lifetime of a session created with remember_device: 30 days.
    static constexpr double REMEMBER_DEVICE_SECONDS = 2'592'000.0;
    static constexpr double DEFAULT_TIMEOUT_HOURS = 8.0;

    // session_file: a name inside the configuration folder; timeout_hours:
    // the lifetime of an ordinary session. clock and machine default to the
    // system clock and this machine's identity; tests pass their own.
    // Creates the configuration folder when it is missing.
    explicit SessionManager(const QString& session_file = QString::fromLatin1(SESSION_FILE),
                            double timeout_hours = DEFAULT_TIMEOUT_HOURS, Clock clock = {},
                            MachineIdentitySource machine = {});

    // Writes a new session file (replacing any earlier one), keeps its token
    // and expiry and prints "[Session] Created session, expires at {time}".
    // Returns the token (43 characters), or the failure to write, in which
    // case the object is unchanged.
    Result<QString> create_session(bool remember_device = false);

    // Reads and validates the session file; the token, or empty on any fault
    // (which also removes the file).
    QString load_session();

    // Holds a token and an expiry that has not passed.
    bool is_valid() const;

    // Hours until the expiry, with a fraction; 0 when not valid.
    double get_time_remaining() const;

    // Forgets the token and expiry and removes the session file.
    void invalidate();

    // The fingerprint of this machine, computed now.
    QString get_device_fingerprint() const;

    const QString& session_file() const { return session_file_; }
    double timeout_seconds() const { return timeout_; }
    const QString& token() const { return token_; }
    std::optional<double> expiry() const { return expiry_; }

  private:
    Result<const Fernet*> cipher();
    double current_time() const;

    QString session_file_;
    double timeout_;
    Clock clock_;
    MachineIdentitySource machine_;
    QString token_;
    std::optional<double> expiry_;
    std::optional<Fernet> cipher_;
};

// The console's layout for a local time: "Sun Dec 20 22:05:28 2026" (English
// names, day of the month padded with a space).
QString format_ctime(double unix_time);

}  // namespace bc
