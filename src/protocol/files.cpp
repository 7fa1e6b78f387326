#include "protocol/files.h"

#include <QByteArray>
#include <array>
#include <charconv>

#include "protocol/request.h"

namespace bc::protocol::files {
namespace {

std::string text(const Json& j, const char* key) { return field(j, key, ""); }

}  // namespace

std::string format_size(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    double value = bytes;
    const char* unit = kUnits[0];
    for (int i = 1; i < 4 && value >= 1024; ++i) {
        value /= 1024;
        unit = kUnits[i];
    }
    if (value >= 1024) {
        value /= 1024;
        unit = "TB";
    }
    // Correctly rounded from the exact binary value and independent of the
    // locale: 1.25 shows as 1.2, as printf would round it.
    std::array<char, 400> digits{};
    const auto res = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::fixed, 1);
    const std::string number = res.ec == std::errc{}
                                   ? std::string(digits.data(), res.ptr)
                                   : QByteArray::number(value, 'f', 1).toStdString();
    return number + ' ' + unit;
}

Json PathRequest::to_json() const { return Json{{"path", path}}; }

Result<PathRequest> PathRequest::from_json(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto path = required_text(body, "path");
    if (!path) return Failure{path.error()};
    return PathRequest{std::move(path).value()};
}

Json WriteRequest::to_json() const {
    Json body = Json::object();
    body["path"] = path;
    body["content"] = content;
    if (base64) body["encoding"] = "base64";
    return body;
}

Result<WriteRequest> WriteRequest::from_json(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto path = required_text(body, "path");
    if (!path) return Failure{path.error()};
    auto content = optional_text(body, "content", "");
    if (!content) return Failure{content.error()};
    auto encoding = optional_text(body, "encoding", "");
    if (!encoding) return Failure{encoding.error()};
    if (!encoding.value().empty() && encoding.value() != "base64") {
        return Failure{QStringLiteral("Unknown encoding \"%1\"; only \"base64\" is known")
                           .arg(QString::fromStdString(encoding.value()))};
    }
    WriteRequest request;
    request.path = std::move(path).value();
    request.content = std::move(content).value();
    request.base64 = encoding.value() == "base64";
    return request;
}

Json RenameRequest::to_json() const { return Json{{"old_path", old_path}, {"new_path", new_path}}; }

Result<RenameRequest> RenameRequest::from_json(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto old_path = required_text(body, "old_path");
    if (!old_path) return Failure{old_path.error()};
    auto new_path = required_text(body, "new_path");
    if (!new_path) return Failure{new_path.error()};
    return RenameRequest{std::move(old_path).value(), std::move(new_path).value()};
}

Json FileItem::to_json() const {
    return Json{{"name", name}, {"path", path},         {"is_dir", is_dir},
                {"size", size}, {"modified", modified}, {"permissions", permissions}};
}

FileItem FileItem::from_json(const Json& item) {
    FileItem out;
    out.name = text(item, "name");
    out.path = text(item, "path");
    out.is_dir = field(item, "is_dir", false);
    out.size = field(item, "size", 0LL);
    out.modified = text(item, "modified");
    out.permissions = text(item, "permissions");
    return out;
}

Json ListReply::to_json() const {
    Json list = Json::array();
    for (const FileItem& item : items) list.push_back(item.to_json());
    return Json{{"success", true}, {"path", path}, {"items", std::move(list)}};
}

Json Properties::to_json() const {
    Json record{{"name", name},
                {"path", path},
                {"type", type},
                {"size", size},
                {"size_formatted", size_formatted},
                {"permissions", permissions},
                {"modified", modified},
                {"owner", owner},
                {"group", group}};
    if (!link_target.empty()) record["link_target"] = link_target;
    return record;
}

Properties Properties::from_json(const Json& record) {
    Properties out;
    out.name = text(record, "name");
    out.path = text(record, "path");
    out.type = text(record, "type");
    out.size = field(record, "size", 0LL);
    out.size_formatted = text(record, "size_formatted");
    out.permissions = text(record, "permissions");
    out.modified = text(record, "modified");
    out.owner = text(record, "owner");
    out.group = text(record, "group");
    out.link_target = text(record, "link_target");
    return out;
}

Json properties_reply(const Properties& properties) {
    return Json{{"success", true}, {"properties", properties.to_json()}};
}

Json WriteReply::to_json() const {
    return Json{{"success", true}, {"message", message}, {"size", size}};
}

WriteReply WriteReply::from_json(const Json& reply) {
    WriteReply out;
    out.size = field(reply, "size", 0LL);
    out.message = field(reply, "message", out.message);
    return out;
}

Json read_items(const Json& reply) {
    if (!reply.is_object()) return Json::array();
    const auto it = reply.find("items");
    return it != reply.end() && it->is_array() ? *it : Json::array();
}

Json read_properties(const Json& reply) {
    if (!reply.is_object()) return Json::object();
    const auto it = reply.find("properties");
    return it != reply.end() && it->is_object() ? *it : Json::object();
}

}  // namespace bc::protocol::files
