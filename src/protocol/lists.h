#pragma once
// Reading the arrays of listing replies and the texts in them.

#include <string>

#include "protocol/json_field.h"

namespace bc::protocol {

// The elements of reply[key] when it is an array; null when the reply is
// not an object or the field is missing or of another type.
inline const Json::array_t* array_field(const Json& reply, const char* key) {
    if (!reply.is_object()) return nullptr;
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_array()) return nullptr;
    return &it->get_ref<const Json::array_t&>();
}

// An element or field value for showing it: a text as it is, null as "",
// any other value as its compact JSON text (what the agent sent).
inline std::string element_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get_ref<const std::string&>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The field `key` of an object as element_text(); "" when missing or when
// `object` is not an object.
inline std::string text_field(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it == object.end() ? std::string() : element_text(*it);
}

}  // namespace bc::protocol
