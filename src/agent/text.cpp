#include "text.h"

namespace bc::agent {

std::string local_time(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string local_time(std::chrono::system_clock::time_point t) {
    return local_time(std::chrono::system_clock::to_time_t(t));
}

std::string trim(std::string_view s, std::string_view blanks) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

std::string trim_end(std::string_view s, std::string_view blanks) {
    const auto last = s.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string() : std::string(s.substr(0, last + 1));
}

}  // namespace bc::agent
