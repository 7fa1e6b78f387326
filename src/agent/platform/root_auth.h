#pragma once
// Checking the root password for the terminal's root mode.
//
// PamRootAuthenticator asks PAM, with the agent's own service
// ("brindlecove-agent" in /etc/pam.d, or in `confdir` when one is given),
// to authenticate the account "root" with the given password. Checks run
// one at a time; after kMaxFailures wrong passwords in a row every check is
// refused for kLockout, so the password cannot be guessed at network speed.
// The password is never logged. The copy each conversation hands to PAM is
// PAM's to wipe, and wiped here when the conversation fails; the request's
// own body and strings are freed without being overwritten.

#include <chrono>
#include <mutex>
#include <string>

namespace bc::agent {

class RootAuthenticator {
  public:
    enum class Verdict { Accepted, Refused, LockedOut };
    virtual ~RootAuthenticator() = default;
    virtual Verdict check(const std::string& password) = 0;
};

class PamRootAuthenticator : public RootAuthenticator {
  public:
    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::seconds kLockout{60};

    PamRootAuthenticator(std::string service, std::string confdir, std::string user = "root");
    Verdict check(const std::string& password) override;

  private:
    bool pam_check(const std::string& password) const;

    const std::string service_;
    const std::string confdir_;
    const std::string user_;
    std::mutex mutex_;
    int failures_ = 0;
    std::chrono::steady_clock::time_point locked_until_{};
};

}  // namespace bc::agent
