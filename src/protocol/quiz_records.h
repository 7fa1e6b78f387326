#pragma once
// The quiz records that travel on the wire: the test record that a test
// start carries whole, and its question records.
//
// The console keeps saved tests as the JSON objects they were stored as (a
// push sends a test whole); the typed views below read them field by field,
// a missing field or one of the wrong type giving the default, so a broken
// file cannot crash a view. Our agent reads a pushed test with the strict
// TestRecord::from_json_strict. The result records, the results map and
// their views are the console's (core's quiz/quiz_records.h).

#include <QString>
#include <string>
#include <vector>

#include "protocol/json_field.h"
#include "protocol/result.h"

namespace bc::protocol::quiz {

struct QuestionRecord {
    long long id = 0;                  // its number in the creation dialog
    std::string text;                  // never empty when made by the dialog
    std::vector<std::string> options;  // A, B, C, D
    long long correct = 0;             // position of the correct option

    static QuestionRecord from_json(const Json& j);
    // "id", "text", "options", "correct", in that order.
    Json to_json() const;
};

struct TestRecord {
    std::string id;  // 8 lowercase hexadecimal digits
    std::string name;
    long long duration_seconds = 0;
    std::vector<QuestionRecord> questions;
    std::string created;  // "%Y-%m-%d %H:%M", local time

    static TestRecord from_json(const Json& j);
    // "id", "name", "duration_seconds", "questions", "created", in that order.
    Json to_json() const;

    // Bounds of a record that our agent takes.
    static constexpr std::size_t kMaxQuestions = 500;
    static constexpr std::size_t kMaxOptions = 10;
    static constexpr std::size_t kMaxText = 10000;  // bytes of a text field or option

    // The record as our agent reads the body of a test start: strict where
    // from_json is tolerant. "id" and each question's "text" are required
    // texts; "name" and "created" optional texts; "duration_seconds" and a
    // question's "id" whole numbers (or texts of one) within +-10^9, the id
    // its position counting from 1 when missing; 1 to kMaxQuestions
    // questions, each an object with 2 to kMaxOptions text options and
    // "correct" (0 when missing) the position of one of them. Texts longer
    // than kMaxText are refused. A refusal says what is wrong, naming the field.
    static Result<TestRecord> from_json_strict(const Json& j);
};

}  // namespace bc::protocol::quiz
