#include "protocol/reply.h"

namespace bc::protocol {

bool succeeded(const Json& reply) { return field(reply, "success", false); }

QString error_text(const Json& reply) {
    return QString::fromStdString(field(reply, "error", "Unknown error"));
}

Result<void> status_of(const Json& reply) {
    if (succeeded(reply)) return {};
    return Failure{error_text(reply)};
}

QString shown_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace bc::protocol
