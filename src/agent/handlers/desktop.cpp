#include "handlers/desktop.h"

namespace bc::agent::handlers {

Error no_session() { return Error{503, "No desktop session is connected on this machine"}; }

Error unreadable_answer(const QString& why) {
    return Error{502, "The desktop session's answer cannot be read: " + why.toStdString()};
}

Reply relay(const Outcome<protocol::session::MessageAnswer>& answer) {
    if (!answer) return answer.error().reply();
    return Reply::json(answer.value().to_json());
}

void on_hello(const Context&, const Json& event) {
    // Read like any other line of the session, and nothing more to do.
    (void)protocol::session::HelloEvent::from_json(event);
}

}  // namespace bc::agent::handlers
