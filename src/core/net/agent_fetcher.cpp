#include "net/agent_fetcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "util/callback_error.h"
#include "util/workers.h"

namespace bc::net {

using Clock = std::chrono::steady_clock;

namespace detail {

struct FetchTransfer {
    CURL* easy = nullptr;
    FetchRequest request;
    AgentFetcher::Done done;
    std::string body;
    bool too_large = false;
    StallCheck check;
    long os_errno = 0;
    char errbuf[CURL_ERROR_SIZE] = {};
};

// What only the I/O thread touches, but for the two descriptors.
struct FetchLoop {
    CURLM* multi = nullptr;
    int epoll = -1;
    int wake = -1;  // an eventfd: something was queued, or stop
    std::thread thread;
    std::unordered_map<CURL*, std::unique_ptr<FetchTransfer>> running;
    std::unordered_set<curl_socket_t> watched;  // sockets in the epoll set
    std::vector<CURL*> spare;
    bool timer_set = false;
    Clock::time_point timer_at{};
    std::size_t room = 0;  // the hosts MAXCONNECTS was last set for
    Clock::time_point last_sweep{};
};

}  // namespace detail

namespace {

using detail::FetchLoop;
using detail::FetchTransfer;

// Every transfer's stall check runs at least this often.
constexpr auto kSweep = std::chrono::milliseconds(100);
// Easy handles kept for the next transfers (the connections live in the
// multi handle's cache, not in them).
constexpr std::size_t kSpareHandles = 64;
// Each running transfer's receive buffer (libcurl's default is 16 KiB):
// a round runs one transfer per agent at once, and a thumbnail's reply is
// read in a few more pieces instead.
constexpr long kReceiveBufferBytes = 4096;

size_t collect(char* data, size_t size, size_t count, void* userdata) {
    auto* transfer = static_cast<FetchTransfer*>(userdata);
    const size_t n = size * count;
    if (n > transfer->request.max_reply_bytes - transfer->body.size()) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    try {
        transfer->body.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

int on_socket(CURL* /*easy*/, curl_socket_t socket, int what, void* userp, void* /*socketp*/) {
    auto* loop = static_cast<FetchLoop*>(userp);
    if (what == CURL_POLL_REMOVE) {
        if (loop->watched.erase(socket)) epoll_ctl(loop->epoll, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    event.data.fd = socket;
    const bool known = loop->watched.count(socket) != 0;
    if (epoll_ctl(loop->epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) != 0) {
        // A descriptor number reused after libcurl closed the old one
        // unseen: the set still names it.
        if (!known && errno == EEXIST) epoll_ctl(loop->epoll, EPOLL_CTL_MOD, socket, &event);
        if (known && errno == ENOENT) epoll_ctl(loop->epoll, EPOLL_CTL_ADD, socket, &event);
    }
    loop->watched.insert(socket);
    return 0;
}

int on_timer(CURLM* /*multi*/, long timeout_ms, void* userp) {
    auto* loop = static_cast<FetchLoop*>(userp);
    loop->timer_set = timeout_ms >= 0;
    if (loop->timer_set) loop->timer_at = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
}

}  // namespace

AgentFetcher::AgentFetcher() : loop_(std::make_unique<FetchLoop>()) {
    ensure_curl_global();
    FetchLoop& loop = *loop_;
    loop.multi = curl_multi_init();
    loop.epoll = epoll_create1(EPOLL_CLOEXEC);
    loop.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!loop.multi || loop.epoll < 0 || loop.wake < 0) {
        if (loop.multi) curl_multi_cleanup(loop.multi);
        if (loop.epoll >= 0) close(loop.epoll);
        if (loop.wake >= 0) close(loop.wake);
        throw std::runtime_error("Connection pool: the fetcher could not start");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = loop.wake;
    epoll_ctl(loop.epoll, EPOLL_CTL_ADD, loop.wake, &event);
    curl_multi_setopt(loop.multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
    curl_multi_setopt(loop.multi, CURLMOPT_SOCKETDATA, &loop);
    curl_multi_setopt(loop.multi, CURLMOPT_TIMERFUNCTION, &on_timer);
    curl_multi_setopt(loop.multi, CURLMOPT_TIMERDATA, &loop);
    loop.thread = std::thread([this] { run(); });
}

AgentFetcher::~AgentFetcher() {
    stop_ = true;
    wake();
    if (loop_->thread.joinable()) loop_->thread.join();
    for (CURL* easy : loop_->spare) curl_easy_cleanup(easy);
    curl_multi_cleanup(loop_->multi);  // closes the kept connections
    close(loop_->epoll);
    close(loop_->wake);
}

void AgentFetcher::wake() const {
    const std::uint64_t one = 1;
    (void)!write(loop_->wake, &one, sizeof one);
}

void AgentFetcher::make_room_for(std::size_t hosts) {
    std::size_t now = wanted_hosts_.load();
    while (hosts > now && !wanted_hosts_.compare_exchange_weak(now, hosts)) {
    }
    wake();
}

void AgentFetcher::get(FetchRequest request, Done done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    ++in_flight_;
    if (stop_.load()) {
        hand_over(std::move(transfer), CURLE_FAILED_INIT);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(transfer));
    }
    wake();
}

void AgentFetcher::run() {
    FetchLoop& loop = *loop_;
    epoll_event events[64];
    while (!stop_.load()) {
        auto wait = kSweep;
        if (loop.timer_set) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(loop.timer_at - Clock::now());
            wait = std::clamp(left, std::chrono::milliseconds(0), kSweep);
        }
        const int ready = epoll_wait(loop.epoll, events, 64, int(wait.count()));
        int running = 0;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == loop.wake) {
                std::uint64_t count = 0;
                (void)!read(loop.wake, &count, sizeof count);
                continue;
            }
            const std::uint32_t got = events[i].events;
            const int flags = (got & EPOLLIN ? CURL_CSELECT_IN : 0) |
                              (got & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                              (got & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
            curl_multi_socket_action(loop.multi, fd, flags, &running);
        }
        if (loop.timer_set && Clock::now() >= loop.timer_at) {
            loop.timer_set = false;
            curl_multi_socket_action(loop.multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        finish_done();
        start_queued();
        if (Clock::now() - loop.last_sweep >= kSweep) sweep();
    }
    // Ending: whatever is queued or running ends as cancelled.
    start_queued();
    std::vector<CURL*> left;
    for (const auto& [easy, transfer] : loop.running) left.push_back(easy);
    for (CURL* easy : left) finish(easy, CURLE_ABORTED_BY_CALLBACK);
}

void AgentFetcher::start_queued() {
    FetchLoop& loop = *loop_;
    const std::size_t room = wanted_hosts_.load();
    if (room != loop.room) {
        loop.room = room;
        curl_multi_setopt(loop.multi, CURLMOPT_MAXCONNECTS, long(room * kKeptPerHost));
    }
    std::vector<std::unique_ptr<Transfer>> queued;
    {
        std::lock_guard lock(mutex_);
        queued.swap(queued_);
    }
    for (std::unique_ptr<Transfer>& transfer : queued) {
        if (stop_.load()) {
            hand_over(std::move(transfer), CURLE_ABORTED_BY_CALLBACK);
            continue;
        }
        CURL* easy = nullptr;
        if (!loop.spare.empty()) {
            easy = loop.spare.back();
            loop.spare.pop_back();
            curl_easy_reset(easy);
        } else {
            easy = curl_easy_init();
        }
        if (!easy) {
            hand_over(std::move(transfer), CURLE_FAILED_INIT);
            continue;
        }
        transfer->easy = easy;
        transfer->check.easy = easy;
        transfer->check.limit = transfer->request.stall_timeout;
        if (transfer->request.set_up) transfer->request.set_up(easy);
        curl_easy_setopt(easy, CURLOPT_URL, transfer->request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (transfer->request.headers)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->request.headers->get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errbuf);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &stall_xferinfo);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer->check);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &stall_prereq);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer->check);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        const CURLMcode added = curl_multi_add_handle(loop.multi, easy);
        if (added != CURLM_OK) {
            std::snprintf(transfer->errbuf, sizeof transfer->errbuf, "%s",
                          curl_multi_strerror(added));
            loop.spare.push_back(easy);
            transfer->easy = nullptr;
            hand_over(std::move(transfer), CURLE_FAILED_INIT);
            continue;
        }
        loop.running.emplace(easy, std::move(transfer));
    }
}

void AgentFetcher::sweep() {
    FetchLoop& loop = *loop_;
    loop.last_sweep = Clock::now();
    std::vector<CURL*> ended;
    for (const auto& [easy, transfer] : loop.running)
        if (!stall_check_now(transfer->check)) ended.push_back(easy);
    for (CURL* easy : ended) finish(easy, CURLE_ABORTED_BY_CALLBACK);
}

void AgentFetcher::finish_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(loop_->multi, &left)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
}

void AgentFetcher::finish(CURL* easy, CURLcode code) {
    FetchLoop& loop = *loop_;
    const auto it = loop.running.find(easy);
    if (it == loop.running.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    loop.running.erase(it);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &transfer->os_errno);
    curl_multi_remove_handle(loop.multi, easy);
    // The handle must not keep pointers into the transfer.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
    if (loop.spare.size() < kSpareHandles)
        loop.spare.push_back(easy);
    else
        curl_easy_cleanup(easy);
    transfer->easy = nullptr;
    transfer->check.easy = nullptr;
    hand_over(std::move(transfer), code);
}

void AgentFetcher::hand_over(std::unique_ptr<Transfer> transfer, CURLcode code) {
    FetchResult result;
    result.transfer.code = code;
    result.transfer.stalled = transfer->check.stalled;
    result.transfer.too_slow = transfer->check.too_slow;
    result.transfer.moved = transfer->check.moved;
    result.transfer.os_errno = transfer->os_errno;
    result.transfer.cancelled = stop_.load() && code == CURLE_ABORTED_BY_CALLBACK &&
                                !result.transfer.stalled && !result.transfer.too_slow;
    result.transfer.detail =
        transfer->errbuf[0] ? std::string(transfer->errbuf) : std::string(curl_easy_strerror(code));
    result.too_large = transfer->too_large;
    result.body = std::move(transfer->body);
    Done done = std::move(transfer->done);
    transfer.reset();
    --in_flight_;
    start_compute([done = std::move(done), result = std::move(result)]() mutable {
        try {
            done(std::move(result));
        } catch (...) {
            report_current_exception();
        }
    });
}

}  // namespace bc::net
