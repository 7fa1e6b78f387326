#pragma once
// Reading fields of agent replies and stored JSON: a missing field or one of
// the wrong type yields the default, so a broken or hostile peer cannot crash
// the console. A whole-number field takes a fraction's whole part, and a
// number too large for its type yields the default too.

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace bc {

using Json = nlohmann::ordered_json;

template <typename T>
T field(const Json& obj, const char* key, T fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->template get<bool>() : fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return it->is_string() ? it->template get<std::string>() : fallback;
    } else if constexpr (std::is_floating_point_v<T>) {
        return it->is_number() ? it->template get<T>() : fallback;
    } else if constexpr (std::is_integral_v<T>) {
        if (it->is_number_integer()) return it->template get<T>();
        if (it->is_number_float()) {
            // The whole part, when T holds it; converting any other value
            // (5e24 for a long long) is undefined, so that is the fallback.
            const double value = it->template get<double>();
            constexpr double below = static_cast<double>(std::numeric_limits<T>::min()) - 1.0;
            constexpr double above = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
            return value > below && value < above ? static_cast<T>(value) : fallback;
        }
        return fallback;
    } else {
        return fallback;
    }
}

// The member `key` of an object, or null when obj is not an object or has none.
inline const Json* find_field(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    const auto& members = obj.get_ref<const Json::object_t&>();
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

inline std::string field(const Json& obj, const char* key, const char* fallback) {
    return field<std::string>(obj, key, std::string(fallback));
}

}  // namespace bc
