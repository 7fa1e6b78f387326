#include "handlers/files.h"

#include <memory>
#include <string_view>

#include "handlers/common.h"
#include "handlers/upload.h"
#include "protocol/files.h"
#include "protocol/request.h"

namespace bc::agent::handlers::files {
namespace {

// An upload's temporary file.
class FileTarget final : public UploadTarget {
  public:
    explicit FileTarget(std::unique_ptr<FileWriter> writer) : writer_(std::move(writer)) {}
    Outcome<void> append(std::string_view bytes) override { return writer_->append(bytes); }
    Outcome<void> write_at(long long offset, std::string_view bytes) override {
        return writer_->write_at(offset, bytes);
    }
    Outcome<std::string> read_at(long long offset, std::size_t max) override {
        return writer_->read_at(offset, max);
    }
    Outcome<void> clear() override { return writer_->clear(); }
    long long size() const override { return writer_->size(); }
    Outcome<void> commit() override { return writer_->commit(); }

  private:
    std::unique_ptr<FileWriter> writer_;
};

// For a Content-Disposition header: no quotes, backslashes or control characters.
std::string header_file_name(const std::string& name) {
    std::string out;
    for (const char c : name)
        out +=
            (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == 0x7f) ? '_' : c;
    return out.empty() ? "file" : out;
}

}  // namespace

Reply list(const Context& context, const Request& request) {
    auto asked = protocol::files::PathRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    auto listing = context.services.files->list(asked.value().path);
    if (!listing) return listing.error().reply();
    return Reply::json(listing.value().to_json());
}

Reply properties(const Context& context, const Request& request) {
    auto asked = protocol::files::PathRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    auto props = context.services.files->properties(asked.value().path);
    if (!props) return props.error().reply();
    return Reply::json(protocol::files::properties_reply(props.value()));
}

Reply download(const Context& context, const Request& request) {
    auto asked = protocol::files::PathRequest::from_json(request.query());
    if (!asked) return refused(asked.error());
    std::string name;
    auto stream = context.services.files->open_file(asked.value().path, &name);
    if (!stream) return stream.error().reply();
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.stream = stream.value();
    reply.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"" + header_file_name(name) + "\"");
    return reply;
}

Reply make_folder(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::files::PathRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    if (auto done = context.services.files->make_folder(asked.value().path); !done)
        return done.error().reply();
    return Reply::json(protocol::message_reply("Folder created"));
}

Reply write(const Context& context, const Request& request) {
    const auto files = context.services.files;
    UploadReader reader(
        [files](const std::string& path) -> Outcome<std::unique_ptr<UploadTarget>> {
            auto writer = files->begin_write(path);
            if (!writer) return writer.error();
            return std::unique_ptr<UploadTarget>(
                std::make_unique<FileTarget>(std::move(writer).value()));
        },
        context.config.max_body_bytes, too_large_text(context.config));
    if (!request.body_stream) {
        reader.feed(request.body);
        return reader.finish();
    }
    std::string piece;
    while (request.body_stream->next(piece))
        if (!reader.feed(piece)) return reader.finish();
    if (const auto cut = request.body_stream->failure())
        return Reply::error(cut->status == 0 ? 400 : cut->status, cut->message);
    return reader.finish();
}

Reply rename(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::files::RenameRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    if (auto done = context.services.files->rename(asked.value().old_path, asked.value().new_path);
        !done)
        return done.error().reply();
    return Reply::json(protocol::message_reply("Renamed"));
}

Reply remove(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::files::PathRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    if (auto done = context.services.files->remove(asked.value().path); !done)
        return done.error().reply();
    return Reply::json(protocol::message_reply("Deleted"));
}

}  // namespace bc::agent::handlers::files
