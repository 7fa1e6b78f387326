#include "protocol/terminal.h"

#include <cmath>
#include <limits>

#include "protocol/request.h"

namespace bc::protocol::terminal {
namespace {

// A whole number, also when the agent sent it as 2.0; anything else is 0.
long long whole_number(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto value = it->get<unsigned long long>();
        constexpr auto kMax = std::numeric_limits<long long>::max();
        return value > static_cast<unsigned long long>(kMax) ? kMax : static_cast<long long>(value);
    }
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Only values that convert exactly: a cast of anything else is undefined.
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 0x1p63)
            return static_cast<long long>(value);
    }
    return 0;
}

}  // namespace

Json ExecuteRequest::to_json() const {
    Json body = Json::object();
    body["command"] = command;
    body["as_root"] = as_root;
    body["password"] = password;
    body["cwd"] = cwd;
    return body;
}

Result<ExecuteRequest> ExecuteRequest::from_json(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto command = required_text(body, "command");
    if (!command) return Failure{command.error()};
    auto as_root = optional_bool(body, "as_root", false);
    if (!as_root) return Failure{as_root.error()};
    auto password = optional_text(body, "password", "");
    if (!password) return Failure{password.error()};
    auto cwd = optional_text(body, "cwd", "");
    if (!cwd) return Failure{cwd.error()};
    ExecuteRequest request;
    request.command = std::move(command).value();
    request.as_root = as_root.value();
    request.password = std::move(password).value();
    request.cwd = std::move(cwd).value();
    return request;
}

Json RootRequest::to_json() const { return Json{{"password", password}}; }

Result<RootRequest> RootRequest::from_json(const Json& body) {
    if (auto ok = require_object(body); !ok) return Failure{ok.error()};
    auto password = required_text(body, "password");
    if (!password) return Failure{password.error()};
    return RootRequest{std::move(password).value()};
}

Json CommandOutput::to_json() const {
    Json reply = Json::object();
    reply["success"] = true;
    reply["stdout"] = stdout_text;
    reply["stderr"] = stderr_text;
    reply["returncode"] = returncode;
    reply["cwd"] = cwd;
    return reply;
}

CommandOutput CommandOutput::from_json(const Json& reply) {
    CommandOutput output;
    output.stdout_text = field(reply, "stdout", "");
    output.stderr_text = field(reply, "stderr", "");
    output.returncode = whole_number(reply, "returncode");
    output.cwd = field(reply, "cwd", "");
    return output;
}

Json TimedOutReply::to_json() const {
    Json reply = Json::object();
    reply["success"] = false;
    reply["error"] = error;
    reply["stdout"] = stdout_text;
    reply["stderr"] = stderr_text;
    return reply;
}

TimedOutReply TimedOutReply::from_json(const Json& reply) {
    TimedOutReply out;
    out.error = field(reply, "error", "");
    out.stdout_text = field(reply, "stdout", "");
    out.stderr_text = field(reply, "stderr", "");
    return out;
}

}  // namespace bc::protocol::terminal
