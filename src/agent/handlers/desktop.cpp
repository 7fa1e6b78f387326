#include "handlers/desktop.h"

namespace bc::agent::handlers {

Reply no_session() { return Reply::error(503, "No desktop session is connected on this machine"); }

Reply desktop_call(const Context& context, Json request, std::chrono::milliseconds timeout) {
    if (!context.services.session) return no_session();
    auto answer = context.services.session->call(std::move(request), timeout);
    if (!answer) return answer.error().reply();
    Json reply = answer.value();
    reply.erase("id");
    reply["success"] = true;
    return Reply::json(reply);
}

}  // namespace bc::agent::handlers
