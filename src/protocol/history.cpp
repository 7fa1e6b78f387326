#include "protocol/history.h"

#include "protocol/lists.h"

namespace bc::protocol::history {

Json CommandHistory::to_json() const { return Json{{"success", true}, {"commands", commands}}; }

CommandHistory CommandHistory::from_json(const Json& reply) {
    CommandHistory history;
    const Json::array_t* list = array_field(reply, "commands");
    if (!list) return history;
    history.commands.reserve(list->size());
    for (const Json& entry : *list) history.commands.push_back(element_text(entry));
    return history;
}

Json ClearReply::to_json() const { return Json{{"success", true}, {"message", message}}; }

ClearReply ClearReply::from_json(const Json& reply) {
    ClearReply out;
    out.message = field(reply, "message", out.message);
    return out;
}

}  // namespace bc::protocol::history
