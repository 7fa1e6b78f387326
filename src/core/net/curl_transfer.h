#pragma once
// One HTTP exchange over libcurl, shared by the pooled agent calls and the
// direct requests. The options of a handle for an agent are set by the
// agent transport (agent_transport.h), not here.
//
// A CurlSession is an easy handle together with a multi handle of its own
// that drives it. The multi handle holds the connection cache, so a session
// kept between requests keeps its one connection to an agent open
// (keep-alive) and the next request on it reuses that connection.
//
// Time-outs: connecting (name look-up included) is bounded by
// CURLOPT_CONNECTTIMEOUT_MS. After that, each wait for data is bounded by a
// stall check in the xferinfo callback: once the request is about to be sent
// (prereq callback), the transfer is aborted when no byte has moved, up or
// down, for the stall time-out. libcurl's low-speed limit averages over whole
// seconds and is not used. The transfer is driven by our own poll loop that
// wakes at least every 100 ms, so the callback, and with it the stall
// check, runs often enough to keep the bound within about 0.1 s.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>

namespace bc::net {

// curl_global_init, once per process; safe to call from any thread.
void ensure_curl_global();

class CurlSession {
  public:
    CurlSession();  // throws std::runtime_error when libcurl has no handle to give
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // The easy handle, made when first asked for after a release_easy().
    // Throws std::runtime_error when libcurl has none to give.
    CURL* easy();
    CURLM* multi() const { return multi_; }
    // Frees the easy handle and its buffers; the kept connection lives on in
    // the multi handle. A session waiting idle in the pool holds only that.
    void release_easy();

  private:
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
};

// A curl_slist of request headers, freed with the object.
class CurlHeaders {
  public:
    CurlHeaders() = default;
    ~CurlHeaders();
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;

    // "name: value". Throws std::invalid_argument when either holds a line break.
    void add(const std::string& name, const std::string& value);
    // "name:" — removes a header that libcurl would add by itself.
    void suppress(const std::string& name);
    curl_slist* get() const { return list_; }

  private:
    void append(const std::string& line);
    curl_slist* list_ = nullptr;
};

// Bytes per second below which a whole exchange counts as stuck (see above).
inline constexpr double MIN_TRANSFER_RATE = 16.0 * 1024.0;

struct TransferResult {
    CURLcode code = CURLE_OK;
    bool stalled = false;    // aborted: no byte moved for the stall time-out
    bool too_slow = false;   // aborted: the exchange fell below MIN_TRANSFER_RATE
    bool cancelled = false;  // ended early because the caller's cancel flag was set
    long long moved = 0;     // bytes moved, both ways, when it ended
    long os_errno = 0;       // errno of the last failed socket call
    std::string detail;      // libcurl's error buffer, may be empty
};

// The stall check of one transfer (see above), fed by libcurl's prereq and
// xferinfo callbacks.
struct StallCheck {
    using Clock = std::chrono::steady_clock;
    CURL* easy = nullptr;
    std::chrono::milliseconds limit{0};
    bool armed = false;  // the request is about to be sent on a connection
    Clock::time_point armed_at{};
    Clock::time_point last_move{};
    curl_off_t moved = 0;
    bool stalled = false;
    bool too_slow = false;
};

// The prereq callback (CURLOPT_PREREQDATA: the StallCheck): arms the check.
int stall_prereq(void* clientp, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
                 int conn_local_port);
// The check with these byte counts; false (and stalled or too_slow set)
// when the transfer must end.
bool stall_check(StallCheck& check, curl_off_t dlnow, curl_off_t ulnow);
// The progress callback (CURLOPT_XFERINFODATA: the StallCheck): 1, which
// aborts the transfer, once stall_check() says it must end.
int stall_xferinfo(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                   curl_off_t ulnow);
// The check with the counts libcurl holds now, for a transfer it has not
// called back for a while (one waiting among many in a multi handle).
bool stall_check_now(StallCheck& check);

// Runs the transfer configured on session.easy() to its end. Installs the
// error buffer and the prereq and xferinfo callbacks itself. Never throws.
// When `cancel` is given and becomes true, the transfer ends within about
// 0.1 s, as failed, with `cancelled` set.
TransferResult run_transfer(CurlSession& session, std::chrono::milliseconds stall_timeout,
                            const std::atomic<bool>* cancel = nullptr);

// The failure text of a failed transfer. Transport failures (refused,
// lost, time-outs, name look-up, empty reply) always contain "Connection".
std::string transport_error_text(const TransferResult& result, const std::string& host, long port,
                                 double connect_timeout_s, double stall_timeout_s);

// Seconds to milliseconds, at least 1 ms (libcurl reads 0 as "no limit").
std::chrono::milliseconds to_millis(double seconds);

// "5", "0.5", "30": a number of seconds for messages.
std::string format_seconds(double seconds);

}  // namespace bc::net
