#include "handlers/files.h"

#include <optional>
#include <string_view>

#include "handlers/common.h"
#include "protocol/files.h"
#include "protocol/request.h"

namespace bc::agent::handlers::files {
namespace {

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
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::files::WriteRequest::from_json(body.value());
    if (!asked) return refused(asked.error());
    body.value() = nullptr;  // the parsed copy of a large upload goes before decoding
    const protocol::files::WriteRequest& w = asked.value();
    std::optional<QByteArray> decoded;
    std::string_view bytes = w.content;
    if (w.base64) {
        decoded = decode_base64(w.content);
        if (!decoded) return Reply::error(400, "The content is not valid Base64");
        bytes = std::string_view(decoded->constData(), static_cast<std::size_t>(decoded->size()));
    }
    if (auto done = context.services.files->write_file(w.path, bytes); !done)
        return done.error().reply();
    protocol::files::WriteReply reply;
    reply.size = static_cast<long long>(bytes.size());
    return Reply::json(reply.to_json());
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
