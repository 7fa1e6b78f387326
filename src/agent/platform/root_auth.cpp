#include "root_auth.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace bc::agent {
namespace {

struct Conversation {
    const std::string* password;
};

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            // PAM frees the answer; it gets a copy of its own.
            replies[i].resp = strdup(conversation->password->c_str());
            if (!replies[i].resp) {
                for (int j = 0; j < i; ++j) {
                    if (replies[j].resp) {
                        explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                        std::free(replies[j].resp);
                    }
                }
                std::free(replies);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

}  // namespace

PamRootAuthenticator::PamRootAuthenticator(std::string service, std::string confdir,
                                           std::string user)
    : service_(std::move(service)), confdir_(std::move(confdir)), user_(std::move(user)) {}

bool PamRootAuthenticator::verify(const std::string& password) {
    Conversation conversation{&password};
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    int rc = confdir_.empty() ? pam_start(service_.c_str(), user_.c_str(), &conv, &handle)
                              : pam_start_confdir(service_.c_str(), user_.c_str(), &conv,
                                                  confdir_.c_str(), &handle);
    if (rc != PAM_SUCCESS) return false;
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT);
    pam_end(handle, rc);
    return rc == PAM_SUCCESS;
}

RootAuthenticator::Verdict RootAuthenticator::check(const std::string& address,
                                                    const std::string& password) {
    // A locked-out address does not wait behind other addresses' checks.
    if (locked_out(address, Clock::now())) return Verdict::LockedOut;
    if (password.empty()) return Verdict::Refused;
    const std::lock_guard one_at_a_time(checks_);
    // Its own earlier guesses, checked while this one waited, may have locked it.
    if (locked_out(address, Clock::now())) return Verdict::LockedOut;
    const bool right = verify(password);
    const auto now = Clock::now();
    const std::lock_guard lock(table_mutex_);
    if (right) {
        table_.erase(address);
        return Verdict::Accepted;
    }
    Entry& entry = table_.get(address);
    entry.last_seen = now;
    if (++entry.failures >= kMaxFailures) {
        entry.failures = 0;
        entry.locked_until = now + kLockout;
    }
    return Verdict::Refused;
}

bool RootAuthenticator::locked_out(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(table_mutex_);
    Entry* entry = table_.find(address);
    if (!entry || now >= entry->locked_until) return false;
    entry->last_seen = now;
    return true;
}

}  // namespace bc::agent
