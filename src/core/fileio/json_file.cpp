#include "fileio/json_file.h"

#include <stdexcept>

namespace bc {
namespace {

struct TooDeep : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

Result<Json> parse_json_bounded(const QByteArray& text, int max_depth) {
    // The callback sees the depth of the container that holds a new value:
    // 0 for the outermost one.
    const Json::parser_callback_t bound = [max_depth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= max_depth) {
            throw TooDeep("JSON nested deeper than " + std::to_string(max_depth) + " levels");
        }
        return true;
    };
    try {
        return Json::parse(text.constData(), text.constData() + text.size(), bound);
    } catch (const std::exception& e) {
        return Failure{QString::fromUtf8(e.what())};
    }
}

QByteArray json_file_text(const Json& value) {
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace bc
