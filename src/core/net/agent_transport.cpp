#include "net/agent_transport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "net/agent_fetcher.h"
#include "net/agent_links.h"
#include "net/agent_tls.h"
#include "net/body_source.h"
#include "net/client_connection.h"
#include "net/curl_transfer.h"
#include "net/direct_request.h"
#include "net/http_pool.h"
#include "net/key_learning.h"
#include "protocol/json_parse.h"
#include "util/console.h"
#include "util/printable.h"
#include "util/workers.h"

namespace bc::net {

namespace {

// --- what a failed or finished JSON call comes back as ---

// The failed reply for a body that arrived but cannot be used: no line.
Json unusable_reply(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

bool contains_ci(std::string_view text, std::string_view word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// The failed reply; a transport failure (its text names a connection or the
// pool) is also printed as the "[Network]" line.
Json failed_reply(const ClientConnection& client, const std::string& error) {
    if (contains_ci(error, "pool") || contains_ci(error, "connection")) {
        // The host was announced or typed, the text may quote the peer.
        console_line(
            printable("[Network] " + client.host.toStdString() + " connection error: " + error));
    }
    return unusable_reply(error);
}

std::string too_large_text(std::size_t cap) {
    return "Reply is larger than " + std::to_string(cap) + " bytes";
}

// The reply of a finished transfer: its body parsed, or the failed reply
// (`tls_error`, when not empty, for a transfer that failed at its TLS link).
Json reply_of(const ClientConnection& client, const TransferResult& result, const std::string& body,
              bool too_large, std::size_t cap, double timeout, const std::string& tls_error) {
    if (too_large) return unusable_reply(too_large_text(cap));
    if (result.code != CURLE_OK) {
        if (!tls_error.empty()) return unusable_reply(tls_error);
        return failed_reply(client, transport_error_text(result, client.host.toStdString(),
                                                         client.port, timeout, timeout));
    }
    // Whatever the status: an agent's 401 or 500 comes with a JSON body.
    ParsedJson parsed = parse_json(body, cap);
    if (!parsed) return unusable_reply(parsed.error_for("Reply"));
    return std::move(parsed.value);
}

// --- the URL of a JSON call ---

// Characters that may not stand in a URL as they are (spaces, controls,
// non-ASCII bytes and a few delimiters) are percent-encoded; everything else,
// "%", "?", "&" and "=" included, is left as the caller wrote it.
std::string requote(const std::string& endpoint) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(endpoint.size());
    for (char ch : endpoint) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) {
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

// --- the bodies of a JSON call ---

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
    BodySource* source = nullptr;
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

// --- the answer of a direct request ---

struct Exchange {
    const DirectRequest* request = nullptr;
    DirectResponse* response = nullptr;
    bool head_done = false;
    bool aborted = false;
    bool too_large = false;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Headers complete: hands them to on_head once. False stops the transfer.
bool finish_head(Exchange& x) {
    if (x.head_done) return true;
    x.head_done = true;
    if (x.request->on_head && !x.request->on_head(*x.response)) {
        x.aborted = true;
        return false;
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* userdata) {
    auto& x = *static_cast<Exchange*>(userdata);
    const size_t length = size * count;
    try {
        const std::string_view line = trim(std::string_view(data, length));
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line (an interim 1xx answer may come first).
            x.response->headers.clear();
            x.head_done = false;
            const size_t space = line.find(' ');
            x.response->status = space == std::string_view::npos
                                     ? 0
                                     : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        } else if (line.empty()) {
            if (x.response->status >= 200 && !finish_head(x)) return 0;
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
            x.response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                             std::string(trim(line.substr(colon + 1))));
        }
    } catch (...) {
        return 0;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* userdata) {
    auto& x = *static_cast<Exchange*>(userdata);
    const size_t length = size * count;
    try {
        if (!finish_head(x)) return 0;
        if (x.request->sink) {
            if (!x.request->sink(std::string_view(data, length))) {
                x.aborted = true;
                return 0;
            }
            return length;
        }
        std::string& body = x.response->body;
        const std::size_t cap = x.request->max_reply_bytes;
        if (cap != 0 && length > cap - body.size()) {
            body.append(data, cap - body.size());
            x.too_large = true;
            return 0;  // aborts the transfer
        }
        body.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

// Host and port of the URL, for failure texts.
std::pair<std::string, long> host_and_port(const std::string& url) {
    std::pair<std::string, long> out{url, 0};
    CURLU* u = curl_url();
    if (!u) return out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) out.first = host;
        if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            out.second = std::strtol(port, nullptr, 10);
        }
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

// The path of an endpoint or URL tail, without its query.
std::string_view path_of(std::string_view endpoint) {
    return endpoint.substr(0, std::min(endpoint.find('?'), endpoint.find('#')));
}

// The name a message calls an agent by: the one it was last seen under.
QString name_for_messages(const QString& pinned, const QString& reported, const QString& host) {
    for (const QString& name : {pinned, reported})
        if (!name.isEmpty() && name != QLatin1String("Unknown")) return name;
    return host;
}

// "http://host:port/path?query" as DirectRequest::to() writes it, taken
// apart; nullopt for any other URL.
struct AgentUrl {
    QString host;
    int port = 80;
    std::string rest;  // the path and query, as given
};

std::optional<AgentUrl> agent_url(const std::string& url) {
    constexpr std::string_view kScheme = "http://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
    const std::size_t start = kScheme.size();
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string authority = url.substr(start, end - start);
    AgentUrl out;
    out.rest = url.substr(end);
    const std::size_t colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        out.port = std::stoi(port);
    }
    if (host.empty() || host.find('@') != std::string::npos) return std::nullopt;
    out.host = QString::fromStdString(host);
    return out;
}

ConsoleIdentity* identity_of(const std::optional<ConsoleKey>& key) {
    if (!key) return nullptr;
    return new ConsoleIdentity{key->certificate_pem(), key->private_key_pem()};
}

}  // namespace

QString no_key_message(const QString& hostname) {
    return QStringLiteral("%1 has no key: the client password is not sent in clear").arg(hostname);
}

struct AgentTransport::Route {
    std::string refusal;            // not empty: the failed reply's text, nothing is sent
    std::string base;               // "http://host:port" or "https://host:tls_port"
    std::string pool_key;           // the pool's name of the connection
    std::shared_ptr<TlsCheck> tls;  // for a keyed agent
    bool with_token = false;
    QString address;  // "host:port", the roster's key
    QString host;
    QString hostname;  // for messages
    int tls_port = 0;
};

AgentTransport::AgentTransport(QString client_password)
    : AgentTransport(std::move(client_password),
                     std::make_shared<AgentLinks>(QString(), /*allow_plain=*/true), std::nullopt) {
    learns_keys_ = false;
}

AgentTransport::AgentTransport(QString client_password, std::shared_ptr<AgentLinks> links,
                               std::optional<ConsoleKey> console_key)
    : client_password_(std::move(client_password)),
      links_(links ? std::move(links) : std::make_shared<AgentLinks>()),
      identity_(identity_of(console_key)),
      handshakes_(std::make_shared<std::atomic<std::size_t>>(0)) {}

AgentTransport::~AgentTransport() = default;

AgentTransport::Route AgentTransport::route(const QString& host, int port, const QString& hostname,
                                            std::string_view path, bool get,
                                            bool with_token) const {
    Route r;
    r.host = host;
    r.address = QStringLiteral("%1:%2").arg(host).arg(port);
    const AgentLink link = links_->link(r.address);
    r.hostname = name_for_messages(link.hostname, hostname, host);
    switch (link.kind) {
        case AgentLink::Kind::Changed:
            r.refusal = changed_key_message(r.hostname, host).toStdString();
            return r;
        case AgentLink::Kind::Keyed: {
            const std::string tls_address =
                host.toStdString() + ":" + std::to_string(link.tls_port);
            r.base = "https://" + tls_address;
            r.pool_key = "tls " + tls_address;
            r.tls = std::make_shared<TlsCheck>(link.fingerprint.toStdString(), handshakes_);
            r.tls_port = link.tls_port;
            r.with_token = with_token;
            return r;
        }
        case AgentLink::Kind::Unknown:
            break;
    }
    r.base = "http://" + r.address.toStdString();
    r.pool_key = r.address.toStdString();
    // The same machine as a keyed agent, on another port: never in clear.
    if (links_->claims_a_keyed_agent(r.address, {})) {
        r.refusal = not_in_clear_message(r.address).toStdString();
        return r;
    }
    if (links_->plain_allowed()) {
        r.with_token = with_token;
        return r;
    }
    // The one request a plain agent gets: it carries nothing of the console's.
    if (get && path_of(path) == std::string_view(protocol::ping::kPing.path)) return r;
    r.refusal = no_key_message(r.hostname).toStdString();
    return r;
}

std::string AgentTransport::tls_failure(const Route& r, const TransferResult& result) const {
    if (!r.tls || result.code == CURLE_OK) return {};
    const std::string presented = r.tls->presented();
    if (!presented.empty() && !r.tls->pin_matched()) {
        // The agent's own word, over the handshake: a key other than the pinned one.
        learn_agent_key(*links_, r.address, r.hostname, QString::fromStdString(presented),
                        r.tls_port);
        return changed_key_message(r.hostname, r.host).toStdString();
    }
    if (r.tls->pin_matched() && (r.tls->agent_alerted() || contains_ci(result.detail, "alert")))
        return untrusted_console_message(r.hostname).toStdString();
    return {};
}

void AgentTransport::set_up(CURL* easy, std::chrono::milliseconds connect_timeout,
                            TlsCheck* tls) const {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // worker threads
    curl_easy_setopt(easy, CURLOPT_PROXY, "");     // never a proxy, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    if (tls) set_up_tls(easy, identity_.get(), tls);
}

QString AgentTransport::client_password() const {
    std::lock_guard lock(password_lock_);
    return client_password_;
}

void AgentTransport::set_client_password(const QString& client_password) {
    std::lock_guard lock(password_lock_);
    client_password_ = client_password;
}

std::map<std::string, std::string> AgentTransport::auth_headers() const {
    std::map<std::string, std::string> headers;
    const QString password = client_password();
    if (!password.isEmpty()) headers.emplace("X-Auth-Token", password.toStdString());
    return headers;
}

std::unique_ptr<CurlHeaders> AgentTransport::request_headers(bool with_token) const {
    auto headers = std::make_unique<CurlHeaders>();
    if (with_token) {
        for (const auto& [name, value] : auth_headers()) headers->add(name, value);
    }
    headers->suppress("Expect");
    return headers;
}

HttpPool& AgentTransport::_get_session() const {
    std::lock_guard lock(lock_);
    if (!session_) {
        session_ = std::make_unique<HttpPool>();
        ++session_creations_;
        session_->make_room_for(room_);
    }
    return *session_;
}

int AgentTransport::session_creations() const {
    std::lock_guard lock(lock_);
    return session_creations_;
}

AgentFetcher& AgentTransport::fetcher() const {
    std::lock_guard lock(lock_);
    if (!fetcher_) {
        fetcher_ = std::make_unique<AgentFetcher>();
        fetcher_->make_room_for(room_);
    }
    return *fetcher_;
}

void AgentTransport::make_room_for_clients(std::size_t count) {
    HttpPool& pool = _get_session();
    AgentFetcher* fetcher = nullptr;
    {
        std::lock_guard lock(lock_);
        room_ = std::max(room_, count);
        fetcher = fetcher_.get();
    }
    pool.make_room_for(count);
    if (fetcher) fetcher->make_room_for(count);
}

Json AgentTransport::call(const ClientConnection& client, const QString& endpoint, bool get,
                          const Json& data, double timeout, std::size_t max_reply_bytes) const {
    return exchange(client, endpoint, get, data, nullptr, timeout, max_reply_bytes);
}

Json AgentTransport::call_streamed(const ClientConnection& client, const QString& endpoint,
                                   BodySource& body, double timeout,
                                   std::size_t max_reply_bytes) const {
    return exchange(client, endpoint, false, nullptr, &body, timeout, max_reply_bytes);
}

Json AgentTransport::exchange(const ClientConnection& client, const QString& endpoint, bool get,
                              const Json& data, BodySource* streamed, double timeout,
                              std::size_t max_reply_bytes) const {
    try {
        const std::string path = endpoint.toStdString();
        const Route r = route(client.host, client.port, client.hostname(), path, get, true);
        if (!r.refusal.empty()) return unusable_reply(r.refusal);
        HttpPool::Lease lease = _get_session().acquire(r.pool_key);
        CURL* easy = lease.session().easy();
        // A reused handle starts from the defaults; its connection stays open.
        curl_easy_reset(easy);
        const std::chrono::milliseconds limit = to_millis(timeout);
        set_up(easy, limit, r.tls.get());

        std::string url = r.base + requote(path);
        const std::unique_ptr<CurlHeaders> headers = request_headers(r.with_token);

        std::string body;
        BodyReader reader;
        if (get) {
            if (!data.is_null()) {
                if (!data.is_object()) {
                    return failed_reply(client,
                                        "Invalid request data: a GET takes an object of fields");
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
            headers->add("Content-Type", "application/json");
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
                headers->add("Content-Type", "application/json");
            } else {
                headers->suppress("Content-Type");  // no body, so no form type either
            }
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        }

        ReplyBody response;
        response.cap = std::min(max_reply_bytes, MAX_REPLY_BYTES);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);

        const TransferResult result = run_transfer(lease.session(), limit);
        // The handle must not keep pointers into this frame.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, static_cast<void*>(nullptr));
        if (!reader.error.empty()) return unusable_reply(reader.error);
        return reply_of(client, result, response.bytes, response.too_large, response.cap, timeout,
                        tls_failure(r, result));
    } catch (const std::exception& e) {
        return failed_reply(client, e.what());
    } catch (...) {
        return failed_reply(client, "Unknown error");
    }
}

void AgentTransport::get_async(std::shared_ptr<const ClientConnection> client,
                               const QString& endpoint, double timeout, std::size_t max_reply_bytes,
                               std::function<void(Json)> done) const {
    const std::size_t cap = std::min(max_reply_bytes, MAX_REPLY_BYTES);
    const std::chrono::milliseconds limit = to_millis(timeout);
    FetchRequest request;
    AgentFetcher* shared = nullptr;
    std::shared_ptr<const Route> r;
    try {
        const std::string path = endpoint.toStdString();
        r = std::make_shared<const Route>(
            route(client->host, client->port, client->hostname(), path, true, true));
        if (!r->refusal.empty()) {
            // On the pool, as every reply of this path comes.
            start_compute([done = std::move(done), reply = unusable_reply(r->refusal)]() mutable {
                done(std::move(reply));
            });
            return;
        }
        request.url = r->base + requote(path);
        request.headers = request_headers(r->with_token);
        shared = &fetcher();
    } catch (const std::exception& e) {
        done(failed_reply(*client, e.what()));
        return;
    }
    // The transfer lives no longer than its `done`, which holds the client
    // and with it this transport.
    request.set_up = [this, limit, r](CURL* easy) { set_up(easy, limit, r->tls.get()); };
    request.stall_timeout = limit;
    request.max_reply_bytes = cap;
    shared->get(std::move(request), [this, r, client = std::move(client), cap, timeout,
                                     done = std::move(done)](FetchResult result) {
        Json reply;
        try {
            reply = reply_of(*client, result.transfer, result.body, result.too_large, cap, timeout,
                             tls_failure(*r, result.transfer));
        } catch (const std::exception& e) {
            reply = failed_reply(*client, e.what());
        }
        std::string().swap(result.body);  // the parsed reply is all that is kept
        done(std::move(reply));
    });
}

protocol::ping::Pong AgentTransport::ping(const ClientConnection& client, double timeout) const {
    try {
        return learning_ping(client, timeout);
    } catch (...) {
        return protocol::ping::Pong{};  // not reached, as for any failed ping
    }
}

protocol::ping::Pong AgentTransport::learning_ping(const ClientConnection& client,
                                                   double timeout) const {
    namespace p = protocol::ping;
    const QString address = client.key();
    const AgentLink before = links_->link(address);
    auto ask = [&] {
        return p::read_pong(exchange(client, QLatin1String(p::kPing.path), true, nullptr, nullptr,
                                     timeout, p::kPing.max_reply_bytes));
    };
    p::Pong pong = ask();
    if (!pong.ok || !learns_keys_) return pong;
    if (before.kind == AgentLink::Kind::Keyed) {
        // Over TLS with the pinned certificate: its name is its own word.
        links_->learn(address, pong.hostname, before.fingerprint,
                      pong.tls_port > 0 ? pong.tls_port : before.tls_port);
        return pong;
    }
    // In clear, where nothing it says is proven.
    if (!learn_agent_key(*links_, address, pong.hostname, pong.fingerprint, pong.tls_port)) {
        pong.ok = false;
        pong.error = QStringLiteral("Not taken: %1").arg(address);
        return pong;
    }
    if (pong.fingerprint.isEmpty() || links_->link(address).kind != AgentLink::Kind::Keyed)
        return pong;
    // Its key just pinned: over TLS it shows that it holds the key, and
    // whether it takes this console.
    return ask();
}

DirectResponse AgentTransport::direct(const DirectRequest& request) const noexcept {
    try {
        return perform(request);
    } catch (const std::exception& e) {
        DirectResponse failed;
        failed.error = e.what();
        return failed;
    } catch (...) {
        DirectResponse failed;
        failed.error = "Unknown error";
        return failed;
    }
}

DirectResponse AgentTransport::perform(const DirectRequest& request) const {
    DirectResponse response;
    const std::optional<AgentUrl> target = agent_url(request.url);
    if (!target) {
        response.error = "Not the address of an agent: " + request.url;
        return response;
    }
    const Route r = route(target->host, target->port, request.agent_name, target->rest,
                          request.method == DirectRequest::Method::Get, request.with_token);
    if (!r.refusal.empty()) {
        response.error = r.refusal;
        return response;
    }
    const std::string url = r.base + target->rest;
    CurlSession session;  // a connection of its own, closed at the end
    CURL* easy = session.easy();
    set_up(easy, to_millis(request.connect_timeout), r.tls.get());

    const std::unique_ptr<CurlHeaders> headers = request_headers(r.with_token);
    if (request.method == DirectRequest::Method::Post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        const size_t size = request.body ? request.body->size() : 0;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
        if (request.body && !request.content_type.empty()) {
            headers->add("Content-Type", request.content_type);
        } else {
            headers->suppress("Content-Type");
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    Exchange exchange;
    exchange.request = &request;
    exchange.response = &response;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, DirectRequest::kChunkSize);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);

    const TransferResult result =
        run_transfer(session, to_millis(request.stall_timeout), request.cancel);
    if (result.code == CURLE_OK) {
        finish_head(exchange);  // a reply without a blank line cannot happen, but be sure
        if (exchange.aborted) response.error = "Transfer aborted by the receiver";
    } else if (exchange.too_large) {
        response.too_large = true;
        response.error = too_large_text(request.max_reply_bytes);
    } else if (exchange.aborted) {
        response.error = "Transfer aborted by the receiver";
    } else if (std::string tls_error = tls_failure(r, result); !tls_error.empty()) {
        response = DirectResponse{};
        response.error = std::move(tls_error);
    } else {
        const auto [host, port] = host_and_port(url);
        response = DirectResponse{};
        response.error = transport_error_text(result, host, port, request.connect_timeout,
                                              request.stall_timeout);
        response.timed_out =
            result.stalled || result.too_slow || result.code == CURLE_OPERATION_TIMEDOUT;
    }
    response.aborted = exchange.aborted;
    return response;
}

DirectReply AgentTransport::direct_json(DirectRequest request, std::size_t cap) const {
    request.sink = nullptr;
    request.max_reply_bytes = cap;
    const DirectResponse response = direct(request);
    DirectReply out;
    if (!response.ok()) {
        out.error = response.error;
        return out;
    }
    out.status = response.status;
    ParsedJson parsed = parse_json(response.body, cap);
    if (parsed) out.reply = std::move(parsed.value);
    return out;
}

}  // namespace bc::net
