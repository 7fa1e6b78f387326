#include "protocol/request.h"

#include <charconv>
#include <climits>

namespace bc::protocol {
namespace {

Failure wrong_type(const char* key, const char* expected, const Json& value) {
    return Failure{
        QStringLiteral("Field \"%1\" must be %2, not %3")
            .arg(QLatin1String(key), QLatin1String(expected), QLatin1String(value.type_name()))};
}

// The field's value, or nullptr when missing or null.
const Json* present(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

Result<void> require_object(const Json& body) {
    if (body.is_object()) return {};
    return Failure{QStringLiteral("The request must be a JSON object, not %1")
                       .arg(QLatin1String(body.type_name()))};
}

Result<std::string> required_text(const Json& body, const char* key) {
    const Json* value = present(body, key);
    if (!value) return Failure{QStringLiteral("Missing field \"%1\"").arg(QLatin1String(key))};
    if (!value->is_string()) return wrong_type(key, "text", *value);
    return value->get<std::string>();
}

Result<std::string> optional_text(const Json& body, const char* key, std::string fallback) {
    const Json* value = present(body, key);
    if (!value) return fallback;
    if (!value->is_string()) return wrong_type(key, "text", *value);
    return value->get<std::string>();
}

Result<bool> optional_bool(const Json& body, const char* key, bool fallback) {
    const Json* value = present(body, key);
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0") return false;
    }
    return wrong_type(key, "true or false", *value);
}

Result<long long> optional_integer(const Json& body, const char* key, long long fallback,
                                   long long min, long long max) {
    const Json* value = present(body, key);
    long long number = fallback;
    if (value) {
        if (value->is_number_integer()) {
            if (value->is_number_unsigned() &&
                value->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
                number = LLONG_MAX;  // out of every range below
                if (max == LLONG_MAX) return wrong_type(key, "a smaller whole number", *value);
            } else {
                number = value->get<long long>();
            }
        } else if (value->is_string()) {
            const std::string& s = value->get_ref<const std::string&>();
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
            if (ec != std::errc() || end != s.data() + s.size() || s.empty())
                return wrong_type(key, "a whole number", *value);
        } else {
            return wrong_type(key, "a whole number", *value);
        }
    }
    if (number < min || number > max) {
        return Failure{QStringLiteral("Field \"%1\" must lie between %2 and %3")
                           .arg(QLatin1String(key))
                           .arg(min)
                           .arg(max)};
    }
    return number;
}

Json failure_reply(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

Json message_reply(const std::string& message) {
    return Json{{"success", true}, {"message", message}};
}

}  // namespace bc::protocol
