#include "net/curl_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace bc::net {

using Clock = StallCheck::Clock;

namespace {

// Bytes moved so far, body and headers, in both directions.
curl_off_t bytes_moved(CURL* easy, curl_off_t dlnow, curl_off_t ulnow) {
    long header_in = 0;
    long request_out = 0;
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header_in);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_out);
    return dlnow + ulnow + header_in + request_out;
}

}  // namespace

int stall_prereq(void* clientp, char* /*conn_primary_ip*/, char* /*conn_local_ip*/,
                 int /*conn_primary_port*/, int /*conn_local_port*/) {
    auto* check = static_cast<StallCheck*>(clientp);
    check->armed = true;
    check->armed_at = check->last_move = Clock::now();
    return CURL_PREREQFUNC_OK;
}

bool stall_check(StallCheck& check, curl_off_t dlnow, curl_off_t ulnow) {
    if (!check.armed) return true;  // still connecting: the connect time-out applies
    const auto now = Clock::now();
    const curl_off_t moved = bytes_moved(check.easy, dlnow, ulnow);
    const auto budget =
        check.limit + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(double(moved) / MIN_TRANSFER_RATE));
    if (moved != check.moved) {
        check.moved = moved;
        check.last_move = now;
    } else if (now - check.last_move >= check.limit) {
        check.stalled = true;
        return false;
    }
    if (now - check.armed_at > budget) {
        check.too_slow = true;
        return false;
    }
    return true;
}

bool stall_check_now(StallCheck& check) {
    curl_off_t down = 0;
    curl_off_t up = 0;
    curl_easy_getinfo(check.easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(check.easy, CURLINFO_SIZE_UPLOAD_T, &up);
    return stall_check(check, down, up);
}

int stall_xferinfo(void* clientp, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
                   curl_off_t ulnow) {
    return stall_check(*static_cast<StallCheck*>(clientp), dlnow, ulnow) ? 0 : 1;  // 1: abort
}

namespace {

std::string endpoint_text(const std::string& host, long port) {
    return host + ":" + std::to_string(port);
}

}  // namespace

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlSession::CurlSession() {
    ensure_curl_global();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        throw std::runtime_error("Connection pool: libcurl could not create a handle");
    }
    // One agent per session, so one kept connection is all it needs.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
}

CurlSession::~CurlSession() {
    curl_multi_cleanup(multi_);  // closes the kept connection
    if (easy_) curl_easy_cleanup(easy_);
}

CURL* CurlSession::easy() {
    if (!easy_) {
        easy_ = curl_easy_init();
        if (!easy_) throw std::runtime_error("Connection pool: libcurl could not create a handle");
    }
    return easy_;
}

void CurlSession::release_easy() {
    if (!easy_) return;
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
}

CurlHeaders::~CurlHeaders() { curl_slist_free_all(list_); }

void CurlHeaders::add(const std::string& name, const std::string& value) {
    if (name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("Invalid header " + name + ": it holds a line break");
    }
    append(name + ": " + value);
}

void CurlHeaders::suppress(const std::string& name) { append(name + ":"); }

void CurlHeaders::append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown) throw std::bad_alloc();
    list_ = grown;
}

TransferResult run_transfer(CurlSession& session, std::chrono::milliseconds stall_timeout,
                            const std::atomic<bool>* cancel) {
    TransferResult result;
    CURL* easy = session.easy();
    CURLM* multi = session.multi();
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    StallCheck check;
    check.easy = easy;
    check.limit = stall_timeout;

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &stall_xferinfo);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &check);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &stall_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &check);

    CURLMcode mc = curl_multi_add_handle(multi, easy);
    if (mc != CURLM_OK) {
        result.code = CURLE_FAILED_INIT;
        result.detail = curl_multi_strerror(mc);
    } else {
        bool done = false;
        while (!done) {
            int running = 0;
            mc = curl_multi_perform(multi, &running);
            if (mc == CURLM_OK) {
                int left = 0;
                while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                        result.code = msg->data.result;
                        done = true;
                    }
                }
                if (done) break;
                if (running == 0) {  // finished without a message: should not happen
                    result.code = CURLE_RECV_ERROR;
                    break;
                }
                if (cancel && cancel->load()) {
                    result.code = CURLE_ABORTED_BY_CALLBACK;
                    result.cancelled = true;
                    break;
                }
                // Wake at least every 100 ms so the stall check runs.
                mc = curl_multi_poll(multi, nullptr, 0, 100, nullptr);
            }
            if (mc != CURLM_OK) {
                result.code = CURLE_FAILED_INIT;
                result.detail = curl_multi_strerror(mc);
                break;
            }
        }
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &result.os_errno);
        curl_multi_remove_handle(multi, easy);
    }

    result.stalled = check.stalled;
    result.too_slow = check.too_slow;
    result.moved = check.moved;
    if (result.detail.empty()) result.detail = errbuf[0] ? errbuf : curl_easy_strerror(result.code);
    // The buffer and the check live in this frame only.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, static_cast<curl_prereq_callback>(nullptr));
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
    return result;
}

std::string transport_error_text(const TransferResult& r, const std::string& host, long port,
                                 double connect_timeout_s, double stall_timeout_s) {
    const std::string where = endpoint_text(host, port);
    if (r.cancelled) return "Request to " + where + " cancelled";
    if (r.too_slow) {
        return "Connection timed out: " + where + " sent too slowly (" + std::to_string(r.moved) +
               " bytes in more than " + format_seconds(stall_timeout_s) + " s)";
    }
    if (r.stalled) {
        return "Connection timed out: no data from " + where + " for " +
               format_seconds(stall_timeout_s) + " s";
    }
    switch (r.code) {
        case CURLE_OPERATION_TIMEDOUT:
            return "Connection timed out: could not connect to " + where + " within " +
                   format_seconds(connect_timeout_s) + " s";
        case CURLE_COULDNT_CONNECT:
            if (r.os_errno == ECONNREFUSED)
                return "Connection refused: nothing answers at " + where;
            return "Connection failed: could not connect to " + where + " (" + r.detail + ")";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "Connection failed: could not resolve host " + host;
        case CURLE_GOT_NOTHING:
            return "Connection lost: " + where + " closed the connection without a reply";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return "Connection lost: " + where + " (" + r.detail + ")";
        default:
            return "Connection failed: " + where + " (" + r.detail + ")";
    }
}

std::chrono::milliseconds to_millis(double seconds) {
    if (!(seconds > 0.001)) return std::chrono::milliseconds(1);  // also catches NaN
    if (seconds > 1e9) seconds = 1e9;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

std::string format_seconds(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", seconds);
    return buf;
}

}  // namespace bc::net
