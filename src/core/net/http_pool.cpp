#include "net/http_pool.h"

#include <algorithm>
#include <utility>

namespace bc::net {

HttpPool::Lease::Lease(HttpPool* pool, std::string key, std::unique_ptr<CurlSession> session)
    : pool_(pool), key_(std::move(key)), session_(std::move(session)) {}

HttpPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::move(other.key_)),
      session_(std::move(other.session_)) {}

HttpPool::Lease::~Lease() {
    if (!pool_ || !session_) return;
    try {
        pool_->give_back(key_, std::move(session_));
    } catch (...) {
        // Out of memory while returning: the session is closed instead.
    }
}

HttpPool::HttpPool() { ensure_curl_global(); }

HttpPool::~HttpPool() = default;

HttpPool::Lease HttpPool::acquire(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(hosts_.begin(), hosts_.end(),
                               [&](const HostPool& h) { return h.key == key; });
        if (it != hosts_.end()) {
            hosts_.splice(hosts_.begin(), hosts_, it);
            if (!it->idle.empty()) {
                std::unique_ptr<CurlSession> session = std::move(it->idle.back());
                it->idle.pop_back();
                return Lease(this, key, std::move(session));
            }
        }
    }
    // Nothing idle for this host: a new session, made outside the lock.
    return Lease(this, key, std::make_unique<CurlSession>());
}

void HttpPool::give_back(const std::string& key, std::unique_ptr<CurlSession> session) {
    // Idle, a session needs only its connection: a room of agents keeps one
    // each, not one easy handle and its buffers each.
    session->release_easy();
    // Sessions to close are closed after the lock is released.
    std::vector<std::unique_ptr<CurlSession>> to_close;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(hosts_.begin(), hosts_.end(),
                               [&](const HostPool& h) { return h.key == key; });
        if (it == hosts_.end()) {
            if (hosts_.size() >= host_limit_) {
                to_close = std::move(hosts_.back().idle);
                hosts_.pop_back();
            }
            hosts_.push_front(HostPool{key, {}});
            it = hosts_.begin();
        }
        if (it->idle.size() < kMaxIdlePerHost) {
            it->idle.push_back(std::move(session));
        } else {
            to_close.push_back(std::move(session));
        }
    }
}

void HttpPool::make_room_for(std::size_t hosts) {
    std::lock_guard lock(mutex_);
    host_limit_ = std::max(host_limit_, hosts);
}

std::size_t HttpPool::host_limit() const {
    std::lock_guard lock(mutex_);
    return host_limit_;
}

std::size_t HttpPool::idle_count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const HostPool& h : hosts_) {
        if (h.key == key) return h.idle.size();
    }
    return 0;
}

std::size_t HttpPool::host_count() const {
    std::lock_guard lock(mutex_);
    return hosts_.size();
}

}  // namespace bc::net
