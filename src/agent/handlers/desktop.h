#pragma once
// Asking the desktop session (brindlecove-session) for what needs the
// student's desktop, one typed op of protocol/session.h at a time: each op
// waits its own time-out, and its answer is read back with the op's
// Answer type.

#include "handlers/context.h"
#include "protocol/session.h"

namespace bc::agent::handlers {

// 503 while no session is connected.
Error no_session();
// 502 for an answer its reader refused.
Error unreadable_answer(const QString& why);

template <typename Op>
Outcome<typename Op::Answer> ask(const Context& context, const Op& op) {
    if (!context.services.session) return no_session();
    auto answer = context.services.session->call(op.to_json(), Op::kTimeout);
    if (!answer) return answer.error();
    auto read = Op::Answer::from_json(answer.value());
    if (!read) return unreadable_answer(read.error());
    return std::move(read).value();
}

// The reply of an op that the session answers with its words for what it
// did: {"success": true, "message"}.
Reply relay(const Outcome<protocol::session::MessageAnswer>& answer);

// The session's greeting on connecting; the link's own log line already
// tells of it.
void on_hello(const Context& context, const Json& event);

}  // namespace bc::agent::handlers
