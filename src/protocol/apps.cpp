#include "protocol/apps.h"

#include "protocol/lists.h"

namespace bc::protocol::apps {

Json AppEntry::to_json() const {
    return Json{{"name", name}, {"category", category}, {"id", id}, {"comment", comment}};
}

AppEntry AppEntry::from_json(const Json& entry) {
    AppEntry app;
    if (!entry.is_object()) return app;
    const auto name = entry.find("name");
    if (name != entry.end() && !name->is_null()) app.name = element_text(*name);
    app.category = text_field(entry, "category");
    app.id = text_field(entry, "id");
    app.comment = text_field(entry, "comment");
    return app;
}

Json AppList::to_json() const {
    Json list = Json::array();
    for (const AppEntry& app : apps) list.push_back(app.to_json());
    return Json{{"success", true},
                {"apps", std::move(list)},
                {"count", static_cast<long long>(apps.size())}};
}

AppList AppList::from_json(const Json& reply) {
    AppList out;
    const Json::array_t* list = array_field(reply, "apps");
    if (!list) return out;
    out.apps.reserve(list->size());
    for (const Json& entry : *list) out.apps.push_back(AppEntry::from_json(entry));
    return out;
}

}  // namespace bc::protocol::apps
