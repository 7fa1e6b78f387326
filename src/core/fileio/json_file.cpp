#include "fileio/json_file.h"

namespace bc {

Result<Json> parse_json_bounded(const QByteArray& text, int max_depth) {
    std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    ParsedJson parsed = parse_json(view, view.size(), max_depth);
    if (!parsed) return Failure{QString::fromStdString(parsed.error_for("JSON"))};
    return std::move(parsed.value);
}

QByteArray json_file_text(const Json& value) {
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace bc
