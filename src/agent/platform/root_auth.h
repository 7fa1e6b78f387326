#pragma once
// Checking the root password for the terminal's root mode.
//
// A check is refused at once while its client address is locked out:
// after kMaxFailures wrong passwords in a row from one address, that
// address's checks are refused for kLockout, so the password cannot be
// guessed at network speed, and one machine's guesses never lock out
// another's (the administrator's). Checks run one at a time; an address
// locked out meanwhile is refused without being checked. At most
// kMaxAddresses addresses are remembered (the one seen longest ago makes
// room). The password is never logged.
//
// PamRootAuthenticator asks PAM, with the agent's own service
// ("brindlecove-agent" in /etc/pam.d, or in `confdir` when one is given),
// to authenticate the account "root" with the given password. The copy each
// conversation hands to PAM is PAM's to wipe, and wiped here when the
// conversation fails; the request's own body and strings are freed without
// being overwritten.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "address_table.h"

namespace bc::agent {

class RootAuthenticator {
  public:
    enum class Verdict { Accepted, Refused, LockedOut };
    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::seconds kLockout{60};
    static constexpr std::size_t kMaxAddresses = 1024;

    virtual ~RootAuthenticator() = default;
    // The verdict on a root password sent from `address`.
    Verdict check(const std::string& address, const std::string& password);

  protected:
    // Whether `password` is root's; called one at a time.
    virtual bool verify(const std::string& password) = 0;

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int failures = 0;  // in a row
        Clock::time_point locked_until{};
        Clock::time_point last_seen{};
    };
    bool locked_out(const std::string& address, Clock::time_point now);

    std::mutex checks_;  // one check at a time
    std::mutex table_mutex_;
    AddressTable<Entry> table_{kMaxAddresses};
};

class PamRootAuthenticator : public RootAuthenticator {
  public:
    PamRootAuthenticator(std::string service, std::string confdir, std::string user = "root");

  protected:
    bool verify(const std::string& password) override;

  private:
    const std::string service_;
    const std::string confdir_;
    const std::string user_;
};

}  // namespace bc::agent
