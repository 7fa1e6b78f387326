#pragma once
// The array of a reply field, for the readers of listing replies.

#include "util/json_field.h"

namespace bc::api {

// The elements of reply[key] when it is an array; null when the reply is
// not an object or the field is missing or of another type.
inline const Json::array_t* array_field(const Json& reply, const char* key) {
    if (!reply.is_object()) return nullptr;
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_array()) return nullptr;
    return &it->get_ref<const Json::array_t&>();
}

}  // namespace bc::api
