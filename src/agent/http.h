#pragma once
// The agent's requests and replies, apart from any socket: handlers are
// plain functions from a Request to a Reply, so every endpoint is tested
// without a server.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/json_field.h"

namespace bc::agent {

// The body of a request that its handler reads as it arrives (an upload),
// from the server's connection: pieces in order, while the server reads
// on. A body handed over whole is Request::body instead.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Waits for the next piece: true with a piece that is not empty, false
    // at the end of the body, or when it was cut off (failure() says why).
    virtual bool next(std::string& piece) = 0;

    struct Failure {
        int status = 0;  // 0: the connection is gone and nothing will be sent
        std::string message;
    };
    // Why the body ended early, once next() gave false.
    virtual std::optional<Failure> failure() const = 0;
};

struct Request {
    std::string method;                          // "GET", "POST", ...
    std::string path;                            // without the query string
    std::map<std::string, std::string> params;   // decoded query parameters
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::shared_ptr<BodySource> body_stream;  // when set, the body arrives through it
    std::string remote_addr;
    std::string local_addr;  // the address the console reached us at
    int local_port = 0;      // and the port

    std::string header(const std::string& lower_name) const;
    // The query parameters as a JSON object of texts.
    Json query() const;
};

// An open file whose content a reply streams (a download).
class FileStream {
  public:
    explicit FileStream(int fd, long long size) : fd_(fd), size_(size) {}
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int fd() const { return fd_; }
    long long size() const { return size_; }
    // Reads up to `max` bytes at `offset`; empty at the end or on an error.
    std::string read_at(long long offset, std::size_t max) const;
    // The whole content (tests).
    std::string read_all() const;

  private:
    int fd_;
    long long size_;
};

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<FileStream> stream;  // when set, the body is the stream's content
    // The server sends the reply no sooner than this after the request's
    // head came in, holding no thread meanwhile (a refusal that should
    // make a guesser wait).
    std::chrono::milliseconds delay{0};

    // A JSON reply; the text is dumped with invalid UTF-8 replaced, so a file
    // name that is not UTF-8 never breaks a listing.
    static Reply json(const Json& value, int status = 200);
    // {"success": false, "error": error}
    static Reply error(int status, const std::string& error);
    static Reply bytes(std::string body, std::string content_type);

    // The body parsed back as JSON (tests); null when it is not JSON.
    Json json_body() const;
    bool succeeded() const;  // "success" true in a JSON body
    std::string error_text() const;
};

using Handler = std::function<Reply(const Request&)>;

// A request's target as the agent has always read it: "%XX" and "%uXXXX"
// (UTF-8, surrogates left out) decoded, "+" a blank in the query only; the
// query's "&"-separated pairs split at their first and last "=", pairs
// without a name and repeated pairs left out, the first of a name kept.
std::string decode_url(std::string_view text, bool plus_is_blank);
void parse_query(std::string_view query, std::map<std::string, std::string>& params);

}  // namespace bc::agent
