#pragma once
// The body of POST /api/files/write ({"path", "content", "encoding"}) read
// as it arrives, so that an upload of hundreds of megabytes costs the agent
// a few: a small JSON reader for this one request shape passes "content"
// on as it comes (Base64 decoded on the way) into the temporary file of the
// upload, and keeps only the other fields, each at most 64 KiB.
//
// It answers as reading the whole body with the bounded parser and the
// strict WriteRequest reader would, in the same order: larger than
// max_body_mb (413), nested too deeply, not JSON, a field missing or of the
// wrong type, content that is not Base64, then what the file system says.
// One refusal is its own: a "content" of more than 1 MiB that comes before
// the "path" has nowhere to go (the console sends the path first).
//
// The content is decoded as Base64 while it looks like Base64, because the
// console sends "encoding" after it. Content that turns out not to be (a
// text upload) is rewritten in place as the text it was, once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "http.h"
#include "outcome.h"
#include "protocol/json_field.h"

namespace bc::agent::handlers {

// Where the content goes: the temporary file of FileSystem::begin_write in
// the agent, memory in tests and fuzzing.
class UploadTarget {
  public:
    virtual ~UploadTarget() = default;
    virtual Outcome<void> append(std::string_view bytes) = 0;
    virtual Outcome<void> write_at(long long offset, std::string_view bytes) = 0;
    virtual Outcome<std::string> read_at(long long offset, std::size_t max) = 0;
    virtual Outcome<void> clear() = 0;
    virtual long long size() const = 0;
    virtual Outcome<void> commit() = 0;
};

// Opens the target of a path once the body has named it (the checks of
// FileSystem::write_file on the path happen here).
using OpenTarget = std::function<Outcome<std::unique_ptr<UploadTarget>>(const std::string& path)>;

class UploadReader {
  public:
    // `max_bytes` and `too_large` are the body limit and its 413 text.
    UploadReader(OpenTarget open, long long max_bytes, std::string too_large);
    ~UploadReader();
    UploadReader(const UploadReader&) = delete;
    UploadReader& operator=(const UploadReader&) = delete;

    // The next piece of the body. False once the rest cannot change the
    // answer (the body is over the limit): stop reading it.
    bool feed(std::string_view piece);
    // The body has ended: the file committed, or the refusal.
    Reply finish();

    // Bytes of the other fields kept, and of content held before its path.
    static constexpr std::size_t kMaxField = 64 * 1024;
    static constexpr std::size_t kMaxEarlyContent = 1024 * 1024;

  private:
    struct Scanner;
    // What the scanner found, as it finds it.
    enum class Role { Other, Path, Encoding, Content };
    void on_string_start(Role role);
    void on_string_bytes(Role role, std::string_view bytes);
    void on_string_end(Role role);
    void on_other_value(Role role, Json placeholder);

    void content_bytes(std::string_view text);
    void store(std::string_view bytes);
    void rewrite_as_text();
    void move_early_content();
    void fail_write(const Error& error);
    Outcome<void> retarget(const std::string& path);

    OpenTarget open_;
    long long max_bytes_;
    std::string too_large_;
    std::unique_ptr<Scanner> scanner_;

    // The fields as the strict reader will see them; "content" as "" when
    // it was text.
    Json fields_ = Json::object();
    std::string text_;  // the string value being read (path, encoding)

    // The content: while `speculative_`, Base64-decoded bytes are stored;
    // else the text as it came.
    Base64Decoder decoder_;
    bool speculative_ = true;
    std::string decoded_;                   // reused for each piece
    std::unique_ptr<UploadTarget> target_;  // the file of the first path
    bool opened_ = false;
    std::string opened_path_;
    std::string early_;  // content stored while there is no file
    bool lost_ = false;  // content that could not be kept
    bool write_failed_ = false;
    Error write_error_;
};

}  // namespace bc::agent::handlers
