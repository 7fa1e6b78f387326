#pragma once
// The agent's two fixed ports: its HTTP API, and the UDP port its announce
// datagrams go to.

namespace bc {

inline constexpr int DEFAULT_PORT = 5695;
inline constexpr int DISCOVERY_PORT = 5696;

}  // namespace bc
