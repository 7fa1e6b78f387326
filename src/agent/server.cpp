#include "server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "log.h"

namespace bc::agent {

Request request_from(const std::string& method, const std::string& path, const std::string& body) {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    return r;
}

struct Server::Impl {
    const Agent& agent;
    httplib::Server http;
    std::thread thread;

    explicit Impl(const Agent& a) : agent(a) {}

    void serve(const httplib::Request& req, httplib::Response& res) const {
        Request r = request_from(req.method, req.path, req.body);
        for (const auto& [key, value] : req.params) r.params.emplace(key, value);
        for (const auto& [key, value] : req.headers) {
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            r.headers.emplace(std::move(lower), value);
        }
        r.remote_addr = req.remote_addr;
        r.local_addr = req.local_addr;
        const Reply reply = agent.handle(r);
        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) res.set_header(key, value);
        if (reply.stream) {
            const auto stream = reply.stream;
            res.set_content_provider(
                static_cast<size_t>(stream->size()), reply.content_type,
                [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                    const std::string chunk = stream->read_at(static_cast<long long>(offset),
                                                              std::min<size_t>(length, 65536));
                    if (chunk.empty()) return false;  // the file shrank: end the connection
                    return sink.write(chunk.data(), chunk.size());
                });
        } else {
            res.set_content(reply.body, reply.content_type);
        }
    }
};

Server::Server(const Agent& agent) : impl_(std::make_unique<Impl>(agent)) {
    auto& http = impl_->http;
    // A kept-alive connection holds a thread while it lasts: room for many consoles.
    http.new_task_queue = [] { return new httplib::ThreadPool(128); };
    http.set_payload_max_length(static_cast<size_t>(agent.config().max_body_bytes));
    http.set_keep_alive_max_count(10000);
    // An idle keep-alive connection is let go after 5 s, so a stop never waits longer.
    http.set_keep_alive_timeout(5);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(30, 0);
    const auto route = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->serve(req, res);
    };
    http.Get(".*", route);
    http.Post(".*", route);
    http.Put(".*", route);
    http.Delete(".*", route);
    http.Patch(".*", route);
    const std::string too_large = too_large_text(agent.config());
    // Errors of httplib's own (a body over the limit, a request it cannot
    // read) get a JSON body like every other refusal.
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [too_large](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            std::string error = "HTTP " + std::to_string(res.status);
            if (res.status == 413)
                error = too_large;
            else if (res.status == 400)
                error = "The request could not be read";
            res.set_content(Json{{"success", false}, {"error", error}}.dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
}

Server::~Server() { stop(); }

bool Server::start(const std::string& host, int port, std::string& error) {
    auto& http = impl_->http;
    if (port == 0) {
        port_ = http.bind_to_any_port(host);
        if (port_ <= 0) {
            error = "cannot bind " + host + " to any port";
            return false;
        }
    } else {
        if (!http.bind_to_port(host, port)) {
            error =
                "cannot bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        port_ = port;
    }
    impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
    return true;
}

void Server::stop() {
    if (!impl_) return;
    impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace bc::agent
