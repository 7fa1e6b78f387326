#pragma once
// Small text helpers the agent's readers and records share.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace bc::agent {

// "YYYY-MM-DD HH:MM:SS" in local time, as every listing and log of the
// agent shows a moment.
std::string local_time(std::time_t t);
std::string local_time(std::chrono::system_clock::time_point t);

// `s` without the characters of `blanks` at either end (trim) or at its
// end (trim_end).
std::string trim(std::string_view s, std::string_view blanks = " \t\r");
std::string trim_end(std::string_view s, std::string_view blanks);

}  // namespace bc::agent
