#include "http.h"

#include <unistd.h>

#include "protocol/request.h"

namespace bc::agent {

std::string Request::header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

Json Request::query() const {
    Json q = Json::object();
    for (const auto& [key, value] : params) q[key] = value;
    return q;
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::string FileStream::read_at(long long offset, std::size_t max) const {
    std::string chunk(max, '\0');
    ssize_t n;
    do {
        n = ::pread(fd_, chunk.data(), max, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    chunk.resize(static_cast<std::size_t>(n));
    return chunk;
}

std::string FileStream::read_all() const {
    std::string all;
    for (;;) {
        std::string chunk = read_at(static_cast<long long>(all.size()), 65536);
        if (chunk.empty()) return all;
        all += chunk;
    }
}

Reply Reply::json(const Json& value, int status) {
    Reply r;
    r.status = status;
    r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

Reply Reply::error(int status, const std::string& error) {
    return json(protocol::failure_reply(error), status);
}

Reply Reply::bytes(std::string body, std::string content_type) {
    Reply r;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

Json Reply::json_body() const {
    return Json::parse(stream ? stream->read_all() : body, nullptr, false);
}

bool Reply::succeeded() const { return field(json_body(), "success", false); }

std::string Reply::error_text() const { return field(json_body(), "error", ""); }

}  // namespace bc::agent
