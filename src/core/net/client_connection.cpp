#include "net/client_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "net/agent_fetcher.h"
#include "net/body_source.h"
#include "net/curl_transfer.h"
#include "net/http_pool.h"
#include "protocol/json_parse.h"
#include "protocol/ping.h"
#include "util/console.h"
#include "util/printable.h"

namespace bc {

namespace {

std::mutex& token_mutex() {
    static std::mutex m;
    return m;
}

QString& token_storage() {
    static QString token;
    return token;
}

bool contains_ci(std::string_view text, std::string_view word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Characters that may not stand in a URL as they are (spaces, controls,
// non-ASCII bytes and a few delimiters) are percent-encoded; everything else,
// "%", "?", "&" and "=" included, is left as the caller wrote it.
std::string requote(const std::string& endpoint) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(endpoint.size());
    for (char ch : endpoint) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string escape(CURL* easy, const std::string& text) {
    char* escaped = curl_easy_escape(easy, text.data(), static_cast<int>(text.size()));
    if (!escaped) throw std::bad_alloc();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

std::string param_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// "a=1&b=x%20y": fields without a value (null) are left out, an array gives
// the field once per element.
std::string encode_query(CURL* easy, const Json& data) {
    std::string query;
    auto add = [&](const std::string& key, const Json& value) {
        if (value.is_null()) return;
        if (!query.empty()) query += '&';
        query += escape(easy, key) + "=" + escape(easy, param_text(value));
    };
    for (const auto& [key, value] : data.items()) {
        if (value.is_array()) {
            for (const Json& element : value) add(key, element);
        } else {
            add(key, value);
        }
    }
    return query;
}

// The reply body as it arrives, up to its cap.
struct ReplyBody {
    std::string bytes;
    std::size_t cap = MAX_REPLY_BYTES;
    bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* userdata) {
    auto* body = static_cast<ReplyBody*>(userdata);
    const size_t n = size * count;
    if (n > body->cap - body->bytes.size()) {
        body->too_large = true;
        return 0;  // aborts the transfer
    }
    try {
        body->bytes.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

// A streamed request body as libcurl asks for it; a failure to read it is
// kept to be the request's failure.
struct BodyReader {
    net::BodySource* source = nullptr;
    std::string error;
};

size_t read_body(char* buffer, size_t size, size_t count, void* userdata) {
    auto* reader = static_cast<BodyReader*>(userdata);
    try {
        return reader->source->read(buffer, size * count);
    } catch (const std::exception& e) {
        reader->error = e.what();
    } catch (...) {
        reader->error = "Unknown error";
    }
    return CURL_READFUNC_ABORT;
}

int seek_body(void* userdata, curl_off_t offset, int origin) {
    auto* reader = static_cast<BodyReader*>(userdata);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    try {
        return reader->source->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    } catch (...) {
        return CURL_SEEKFUNC_FAIL;
    }
}

// libcurl's buffer for a streamed body: large pieces, few calls.
constexpr long kUploadBufferSize = 512L * 1024L;

}  // namespace

std::mutex ClientConnection::_lock;
net::HttpPool* ClientConnection::_session = nullptr;
int ClientConnection::_session_creations = 0;

ClientConnection::ClientConnection(QString host_, int port_)
    : host(std::move(host_)), port(port_), ip_address(host) {}

void ClientConnection::set_auth_token(const QString& token) {
    std::lock_guard lock(token_mutex());
    token_storage() = token;
}

QString ClientConnection::auth_token() {
    std::lock_guard lock(token_mutex());
    return token_storage();
}

QString ClientConnection::base_url() const {
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

QString ClientConnection::key() const { return QStringLiteral("%1:%2").arg(host).arg(port); }

std::map<std::string, std::string> ClientConnection::get_headers() const {
    std::map<std::string, std::string> headers;
    const QString token = auth_token();
    if (!token.isEmpty()) headers.emplace("X-Auth-Token", token.toStdString());
    return headers;
}

net::HttpPool& ClientConnection::_get_session() {
    std::lock_guard lock(_lock);
    if (!_session) {
        net::ensure_curl_global();
        // Never closed: it serves every thread until the process ends.
        _session = new net::HttpPool();
        ++_session_creations;
    }
    return *_session;
}

int ClientConnection::session_creations() {
    std::lock_guard lock(_lock);
    return _session_creations;
}

void ClientConnection::make_room_for_clients(std::size_t count) {
    _get_session().make_room_for(count);
    net::AgentFetcher::shared().make_room_for(count);
}

Json ClientConnection::failed_reply(const std::string& error) const {
    if (contains_ci(error, "pool") || contains_ci(error, "connection")) {
        // The host was announced or typed, the text may quote the peer.
        console_line(printable("[Network] " + host.toStdString() + " connection error: " + error));
    }
    return unusable_reply(error);
}

Json ClientConnection::unusable_reply(const std::string& error) {
    return Json{{"success", false}, {"error", error}};
}

Json ClientConnection::api_call(const QString& endpoint, const QString& method, const Json& data,
                                double timeout, std::size_t max_reply_bytes) const {
    return exchange(endpoint, method == QLatin1String("GET"), data, nullptr, timeout,
                    max_reply_bytes);
}

Json ClientConnection::api_call_streamed(const QString& endpoint, net::BodySource& body,
                                         double timeout, std::size_t max_reply_bytes) const {
    return exchange(endpoint, false, nullptr, &body, timeout, max_reply_bytes);
}

Json ClientConnection::exchange(const QString& endpoint, bool get, const Json& data,
                                net::BodySource* streamed, double timeout,
                                std::size_t max_reply_bytes) const {
    try {
        net::HttpPool& pool = _get_session();
        net::HttpPool::Lease lease = pool.acquire(key().toStdString());
        CURL* easy = lease.session().easy();
        // A reused handle starts from the defaults; its connection stays open.
        curl_easy_reset(easy);
        const std::chrono::milliseconds limit = net::to_millis(timeout);
        net::set_common_options(easy, limit);

        std::string url = base_url().toStdString() + requote(endpoint.toStdString());
        net::CurlHeaders headers;
        for (const auto& [name, value] : get_headers()) headers.add(name, value);
        headers.suppress("Expect");  // bodies can be large uploads: no 100-continue round trip

        std::string body;
        BodyReader reader;
        if (get) {
            if (!data.is_null()) {
                if (!data.is_object()) {
                    return failed_reply("Invalid request data: a GET takes an object of fields");
                }
                const std::string query = encode_query(easy, data);
                if (!query.empty()) {
                    url += url.find('?') == std::string::npos ? '?' : '&';
                    url += query;
                }
            }
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (streamed) {
            // The same request as with the body in memory, its bytes written
            // as libcurl sends them.
            headers.add("Content-Type", "application/json");
            reader.source = streamed;
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(streamed->size()));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_body);
            curl_easy_setopt(easy, CURLOPT_READDATA, &reader);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seek_body);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &reader);
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        } else {
            if (!data.is_null()) {
                body = data.dump();
                headers.add("Content-Type", "application/json");
            } else {
                headers.suppress("Content-Type");  // no body, so no form type either
            }
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        }

        ReplyBody response;
        response.cap = std::min(max_reply_bytes, MAX_REPLY_BYTES);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);

        const net::TransferResult result = net::run_transfer(lease.session(), limit);
        // The handle must not keep pointers into this frame.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, static_cast<void*>(nullptr));
        if (!reader.error.empty()) return unusable_reply(reader.error);
        return reply_of(result, response.bytes, response.too_large, response.cap, timeout);
    } catch (const std::exception& e) {
        return failed_reply(e.what());
    } catch (...) {
        return failed_reply("Unknown error");
    }
}

Json ClientConnection::reply_of(const net::TransferResult& result, const std::string& body,
                                bool too_large, std::size_t cap, double timeout) const {
    if (too_large) return unusable_reply("Reply is larger than " + std::to_string(cap) + " bytes");
    if (result.code != CURLE_OK) {
        return failed_reply(
            net::transport_error_text(result, host.toStdString(), port, timeout, timeout));
    }
    // Whatever the status: an agent's 401 or 500 comes with a JSON body.
    ParsedJson parsed = parse_json(body, cap);
    if (!parsed) return unusable_reply(parsed.error_for("Reply"));
    return std::move(parsed.value);
}

void ClientConnection::api_get_async(std::shared_ptr<const ClientConnection> client,
                                     const QString& endpoint, double timeout,
                                     std::size_t max_reply_bytes, std::function<void(Json)> done) {
    const std::size_t cap = std::min(max_reply_bytes, MAX_REPLY_BYTES);
    net::FetchRequest request;
    try {
        request.url = client->base_url().toStdString() + requote(endpoint.toStdString());
        request.headers = std::make_unique<net::CurlHeaders>();
        for (const auto& [name, value] : client->get_headers()) request.headers->add(name, value);
        request.headers->suppress("Expect");
    } catch (const std::exception& e) {
        done(client->failed_reply(e.what()));
        return;
    }
    request.connect_timeout = request.stall_timeout = net::to_millis(timeout);
    request.max_reply_bytes = cap;
    net::AgentFetcher::shared().get(
        std::move(request), [client = std::move(client), cap, timeout,
                             done = std::move(done)](net::FetchResult result) {
            Json reply;
            try {
                reply = client->reply_of(result.transfer, result.body, result.too_large, cap, timeout);
            } catch (const std::exception& e) {
                reply = client->failed_reply(e.what());
            }
            std::string().swap(result.body);  // the parsed reply is all that is kept
            done(std::move(reply));
        });
}

bool ClientConnection::ping() {
    namespace ping = protocol::ping;
    const ping::Pong pong = ping::read_pong(
        api_call(QLatin1String(ping::kPing.path), QLatin1String(ping::kPing.method), nullptr, 5.0,
                 ping::kPing.max_reply_bytes));
    connected = pong.ok;
    if (pong.ok) set_hostname(pong.hostname);
    return pong.ok;
}

QString ClientConnection::hostname() const {
    std::lock_guard lock(hostname_mutex_);
    return hostname_;
}

void ClientConnection::set_hostname(const QString& name) {
    std::lock_guard lock(hostname_mutex_);
    hostname_ = name;
}

}  // namespace bc
