#pragma once
// The quiz's JSON objects: the test record and the question record (which
// travel on the wire: protocol/quiz_records.h) and the result record that
// an agent returns for one student.
//
// Saved tests and results are kept as the JSON objects they were stored as
// (a push sends a test whole, a result keeps every field its agent gave);
// the typed views read them field by field, a missing field or one of the
// wrong type giving the default, so a broken file or a hostile agent cannot
// crash a view.

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json_field.h"
#include "protocol/quiz_records.h"

namespace bc::quiz {

using namespace bc::protocol::quiz;

// Option letters: A, B, C, D for the positions 0 to 3 (E, F, ... for the
// options of a test file written elsewhere with more than four).
std::string option_letter(long long position);

// The results map: test id -> that test's result records in order of
// arrival; the ids in the order they were first stored.
class ResultsMap {
  public:
    using Entry = std::pair<std::string, std::vector<Json>>;

    const std::vector<Json>* find(const std::string& test_id) const;
    std::vector<Json>* find(const std::string& test_id);
    // The entry of the test, created empty at the end when missing.
    std::vector<Json>& entry(const std::string& test_id);
    // Whether there was an entry to remove.
    bool erase(const std::string& test_id);

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    bool operator==(const ResultsMap&) const = default;

    Json to_json() const;
    // Only from an object whose values are arrays of objects.
    static bool from_json(const Json& j, ResultsMap& out);

  private:
    std::vector<Entry> entries_;
};

// --- A result record's fields as the views show them ---

// "student_name"; else "client_hostname"; else "Unknown".
std::string result_name(const Json& result);
// "student_usn", or "N/A".
std::string result_usn(const Json& result);
// A number field as a number, `fallback` when missing or not a number.
double result_number(const Json& result, const char* key, double fallback);
// A number field printed as received ("7", "7.5", "7.0"), or `fallback`.
std::string result_number_text(const Json& result, const char* key, const std::string& fallback);

// A JSON number printed as it was received.
std::string json_number_text(const Json& number);

}  // namespace bc::quiz
