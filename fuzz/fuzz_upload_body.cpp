// The upload reader (the body of POST /api/files/write as it arrives) on any
// body, cut into pieces anywhere: it answers as reading the whole body does
// (the bounded parser, the strict request reader, strict Base64), and what
// it stores under which path is what that reading gives. The first byte
// chooses the pieces' size and, now and then, a small body limit.

#include <cstdlib>
#include <map>

#include "base64.h"
#include "config.h"
#include "fuzz_support.h"
#include "handlers/common.h"
#include "handlers/upload.h"
#include "protocol/files.h"

namespace {

using bc::agent::Error;
using bc::agent::Outcome;
using bc::agent::handlers::UploadTarget;

// A file in memory; committed into `files` under its path.
class MemoryTarget final : public UploadTarget {
  public:
    MemoryTarget(std::map<std::string, std::string>& files, std::string path)
        : files_(files), path_(std::move(path)) {}
    Outcome<void> append(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }
    Outcome<void> write_at(long long offset, std::string_view bytes) override {
        const auto at = static_cast<std::size_t>(offset);
        if (bytes_.size() < at + bytes.size()) bytes_.resize(at + bytes.size());
        bytes_.replace(at, bytes.size(), bytes);
        return {};
    }
    Outcome<std::string> read_at(long long offset, std::size_t max) override {
        const auto at = static_cast<std::size_t>(offset);
        return at >= bytes_.size() ? std::string() : bytes_.substr(at, max);
    }
    Outcome<void> clear() override {
        bytes_.clear();
        return {};
    }
    long long size() const override { return static_cast<long long>(bytes_.size()); }
    Outcome<void> commit() override {
        if (files_.count(path_)) std::abort();  // one file per request
        files_[path_] = bytes_;
        return {};
    }

  private:
    std::map<std::string, std::string>& files_;
    std::string path_;
    std::string bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + (data[0] & 0x0f);
    bc::agent::AgentConfig config;
    config.max_body_bytes = (data[0] & 0x80) ? static_cast<long long>(size / 2) : 1 << 20;
    const std::string body(bc::fuzz::view(data + 1, size - 1));

    std::map<std::string, std::string> files;
    bc::agent::handlers::UploadReader reader(
        [&files](const std::string& path) -> Outcome<std::unique_ptr<UploadTarget>> {
            if (path.empty() || path[0] != '/') return Error{400, "Not an absolute path"};
            return std::unique_ptr<UploadTarget>(std::make_unique<MemoryTarget>(files, path));
        },
        config.max_body_bytes, bc::agent::too_large_text(config));
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!reader.feed(std::string_view(body).substr(at, piece))) break;
    const bc::agent::Reply reply = reader.finish();

    // The whole body, read as one.
    bc::agent::Request whole;
    whole.body = body;
    int status = 200;
    std::string path, content;
    if (auto json = bc::agent::handlers::body_of(whole, config); !json) {
        status = json.error().status;
    } else if (auto asked = bc::protocol::files::WriteRequest::from_json(json.value()); !asked) {
        status = 400;
    } else {
        path = asked.value().path;
        if (!asked.value().base64) {
            content = asked.value().content;
        } else if (auto decoded = bc::agent::decode_base64(asked.value().content)) {
            content = *decoded;
        } else {
            status = 400;
        }
        if (status == 200 && (path.empty() || path[0] != '/')) status = 400;
    }

    if (reply.status != status) std::abort();
    if (status == 200) {
        if (files.size() != 1 || files.begin()->first != path || files.begin()->second != content)
            std::abort();
        if (reply.json_body()["size"] != bc::Json(static_cast<long long>(content.size())))
            std::abort();
    } else if (!files.empty()) {
        std::abort();  // a refused upload stores nothing
    }
    return 0;
}
