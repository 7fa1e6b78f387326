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

namespace {

bool hex_digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = s[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        value = value * 16 + v;
    }
    return true;
}

// Pieces of `text` between separators, without blanks at either end; empty
// ones left out.
template <typename F>
void split(std::string_view text, char separator, F each) {
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) end = text.size();
        std::size_t b = begin, e = end;
        while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
        while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
        if (b < e) each(text.substr(b, e - b));
        begin = end + 1;
    }
}

}  // namespace

std::string decode_url(std::string_view s, bool plus_is_blank) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        int value = 0;
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == 'u' && hex_digits(s, i + 2, 4, value)) {
            const auto code = static_cast<unsigned>(value);
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0xD800 || code >= 0xE000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            i += 5;
        } else if (s[i] == '%' && i + 1 < s.size() && s[i + 1] != 'u' &&
                   hex_digits(s, i + 1, 2, value)) {
            out += static_cast<char>(value);
            i += 2;
        } else if (plus_is_blank && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

void parse_query(std::string_view query, std::map<std::string, std::string>& params) {
    split(query, '&', [&](std::string_view pair) {
        std::string_view key, value;
        bool first = true;
        split(pair, '=', [&](std::string_view part) {
            if (first)
                key = part;
            else
                value = part;
            first = false;
        });
        if (!key.empty()) params.emplace(decode_url(key, true), decode_url(value, true));
    });
}

Json Reply::json_body() const {
    return Json::parse(stream ? stream->read_all() : body, nullptr, false);
}

bool Reply::succeeded() const { return field(json_body(), "success", false); }

std::string Reply::error_text() const { return field(json_body(), "error", ""); }

}  // namespace bc::agent
