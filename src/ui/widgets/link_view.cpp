#include "widgets/link_view.h"

#include "client/client_controller.h"
#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "net/key_learning.h"
#include "util/printable.h"

namespace bc::ui {
namespace {

// A name that says nothing about which machine it is.
bool names_a_machine(const QString& name) {
    return !name.isEmpty() && name != QLatin1String("Unknown");
}

}  // namespace

QString link_mark(const LinkView& view) {
    return view.link.kind == net::AgentLink::Kind::Unknown && !view.plain_allowed
               ? QStringLiteral("🔓")
               : QString();
}

QString link_message_name(const net::AgentLink& link, const QString& reported,
                          const QString& host) {
    for (const QString& name : {link.hostname, reported})
        if (names_a_machine(name)) return name;
    return host;
}

QString link_refusal_text(const LinkView& view, const ClientController& client) {
    if (view.link.kind != net::AgentLink::Kind::Changed) return {};
    const QString& host = client.connection()->host;
    return printable(
        net::changed_key_message(link_message_name(view.link, client.hostname(), host), host));
}

bool is_link_refusal(const QString& error, const net::AgentLink& link,
                     const ClientController& client) {
    const QString& host = client.connection()->host;
    if (error == net::not_in_clear_message(client.key())) return true;
    // The name the transport chose, and the others it may have seen first.
    for (const QString& name :
         {link_message_name(link, client.hostname(), host), client.hostname(), host}) {
        if (error == net::untrusted_console_message(name) ||
            error == net::changed_key_message(name, host) || error == net::no_key_message(name))
            return true;
    }
    return false;
}

}  // namespace bc::ui
