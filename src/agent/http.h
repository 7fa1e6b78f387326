#pragma once
// The agent's requests and replies, apart from any socket: handlers are
// plain functions from a Request to a Reply, so every endpoint is tested
// without a server.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json_field.h"

namespace bc::agent {

struct Request {
    std::string method;                          // "GET", "POST", ...
    std::string path;                            // without the query string
    std::map<std::string, std::string> params;   // decoded query parameters
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string remote_addr;
    std::string local_addr;  // the address the console reached us at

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

}  // namespace bc::agent
