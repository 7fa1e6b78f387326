#include "net/direct_request.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>

#include "net/client_connection.h"
#include "net/curl_transfer.h"

namespace bc::net {

namespace {

struct Exchange {
    const DirectRequest* request = nullptr;
    DirectResponse* response = nullptr;
    bool head_done = false;
    bool aborted = false;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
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
            x.response->status =
                space == std::string_view::npos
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
        } else {
            x.response->body.append(data, length);
        }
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

DirectResponse perform(const DirectRequest& request) {
    DirectResponse response;
    CurlSession session;  // a connection of its own, closed at the end
    CURL* easy = session.easy();
    const auto connect_limit = to_millis(request.connect_timeout);
    set_common_options(easy, connect_limit);

    CurlHeaders headers;
    for (const auto& [name, value] : request.headers) headers.add(name, value);
    headers.suppress("Expect");
    if (request.method == DirectRequest::Method::Post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        const size_t size = request.body ? request.body->size() : 0;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
        if (request.body && !request.content_type.empty()) {
            headers.add("Content-Type", request.content_type);
        } else {
            headers.suppress("Content-Type");
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    Exchange exchange;
    exchange.request = &request;
    exchange.response = &response;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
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
    } else if (exchange.aborted) {
        response.aborted = true;
        response.error = "Transfer aborted by the receiver";
    } else {
        const auto [host, port] = host_and_port(request.url);
        response = DirectResponse{};
        response.error = transport_error_text(result, host, port, request.connect_timeout,
                                              request.stall_timeout);
        response.timed_out = result.stalled || result.too_slow || result.code == CURLE_OPERATION_TIMEDOUT;
    }
    response.aborted = exchange.aborted;
    return response;
}

}  // namespace

DirectRequest DirectRequest::to(const ClientConnection& client, const QString& endpoint) {
    DirectRequest request;
    request.url = (client.base_url() + endpoint).toStdString();
    request.headers = client.get_headers();
    return request;
}

std::string DirectResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return {};
}

DirectResponse direct_request(const DirectRequest& request) noexcept {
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

}  // namespace bc::net
