#include "quiz/quiz_records.h"

#include <algorithm>

namespace bc::quiz {

std::string option_letter(long long position) {
    if (position >= 0 && position < 26) return std::string(1, static_cast<char>('A' + position));
    return std::to_string(position + 1);
}

const std::vector<Json>* ResultsMap::find(const std::string& test_id) const {
    for (const Entry& e : entries_)
        if (e.first == test_id) return &e.second;
    return nullptr;
}

std::vector<Json>* ResultsMap::find(const std::string& test_id) {
    for (Entry& e : entries_)
        if (e.first == test_id) return &e.second;
    return nullptr;
}

std::vector<Json>& ResultsMap::entry(const std::string& test_id) {
    if (std::vector<Json>* existing = find(test_id)) return *existing;
    entries_.emplace_back(test_id, std::vector<Json>{});
    return entries_.back().second;
}

bool ResultsMap::erase(const std::string& test_id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.first == test_id; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

Json ResultsMap::to_json() const {
    Json j = Json::object();
    for (const Entry& e : entries_) j[e.first] = e.second;
    return j;
}

bool ResultsMap::from_json(const Json& j, ResultsMap& out) {
    if (!j.is_object()) return false;
    ResultsMap map;
    for (const auto& [id, list] : j.items()) {
        if (!list.is_array()) return false;
        std::vector<Json> records;
        records.reserve(list.size());
        for (const Json& r : list) {
            if (!r.is_object()) return false;
            records.push_back(r);
        }
        map.entries_.emplace_back(id, std::move(records));
    }
    out = std::move(map);
    return true;
}

std::string result_name(const Json& result) {
    if (result.is_object()) {
        const auto it = result.find("student_name");
        if (it != result.end() && it->is_string()) return it->get<std::string>();
    }
    return field(result, "client_hostname", "Unknown");
}

std::string result_usn(const Json& result) { return field(result, "student_usn", "N/A"); }

double result_number(const Json& result, const char* key, double fallback) {
    return field<double>(result, key, fallback);
}

std::string json_number_text(const Json& number) {
    return number.is_number() ? number.dump() : std::string();
}

std::string result_number_text(const Json& result, const char* key, const std::string& fallback) {
    if (!result.is_object()) return fallback;
    const auto it = result.find(key);
    if (it == result.end() || !it->is_number()) return fallback;
    return json_number_text(*it);
}

}  // namespace bc::quiz
