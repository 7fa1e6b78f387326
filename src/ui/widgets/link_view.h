#pragma once
// How the room views (tiles, the sidebar list) show the link to a client's
// agent (net/agent_links.h):
//   - a plain agent (no key seen) while plain agents are not allowed gets
//     only its ping: its name carries the mark "🔓";
//   - an agent whose key changed is reached no more: its tile shows
//     changed_key_message() instead of a thumbnail, until the administrator
//     accepts the new key;
//   - the transport's refusals (a changed key, an agent that does not trust
//     this console, a plain agent while plain agents are not allowed, a
//     plain address of a keyed machine) are shown whole where a failure is
//     shown, never cut short: they say what to do.
// With plain agents allowed, a plain agent shows as it always did.

#include <QString>

#include "net/agent_links.h"

namespace bc {
class ClientController;
}

namespace bc::ui {

struct LinkView {
    net::AgentLink link;
    bool plain_allowed = true;
};

// "🔓" for a plain agent while plain agents are not allowed; empty otherwise.
QString link_mark(const LinkView& view);

// The name the transport's messages give the agent: the one it was pinned
// under, else the one it reported, else its host.
QString link_message_name(const net::AgentLink& link, const QString& reported, const QString& host);

// What the tile shows instead of a thumbnail: changed_key_message() for a
// changed key, control characters made visible; empty otherwise.
QString link_refusal_text(const LinkView& view, const ClientController& client);

// Whether `error` is one of the transport's refusals of this client.
bool is_link_refusal(const QString& error, const net::AgentLink& link,
                     const ClientController& client);

}  // namespace bc::ui
