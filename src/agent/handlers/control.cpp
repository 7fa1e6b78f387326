#include "handlers/control.h"

#include <cctype>

#include "handlers/common.h"
#include "handlers/desktop.h"
#include "log.h"
#include "platform/process.h"
#include "protocol/control.h"
#include "protocol/request.h"
#include "text.h"

namespace bc::agent::handlers::control {
namespace {

Reply machine_command(const std::string& command, const char* what) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(4);
    options.cwd = "/";
    auto ran = run_process(split_command(command), options);
    if (!ran) return ran.error().reply();
    const ProcessResult& p = ran.value();
    log_line(std::string(what) + ": " + shown(command) + " exited with " +
             std::to_string(p.exit_code));
    if (p.timed_out) return Reply::error(504, std::string(what) + " did not finish in time");
    if (p.exit_code != 0) {
        const std::string err = trim_end(p.err, "\n\r ");
        return Reply::error(500, std::string(what) + " failed" + (err.empty() ? "" : ": " + err));
    }
    return Reply::json(protocol::message_reply(std::string(what) + " started"));
}

}  // namespace

Reply lock(const Context& context, const Request&) {
    return machine_command(context.config.lock_command, "Lock");
}

Reply reboot(const Context& context, const Request&) {
    return machine_command(context.config.reboot_command, "Reboot");
}

Reply shutdown(const Context& context, const Request&) {
    return machine_command(context.config.shutdown_command, "Shutdown");
}

Reply open_url(const Context& context, const Request& request) {
    auto body = body_of(request, context.config);
    if (!body) return body.error().reply();
    auto asked = protocol::control::OpenUrlRequest::from_json_strict(body.value());
    if (!asked) return refused(asked.error());
    std::string url = asked.value().url.toStdString();
    if (url.empty() || url.size() > 2048)
        return Reply::error(400, "The address must have 1 to 2048 characters");
    if (!printable_ascii(url))
        return Reply::error(400,
                            "The address contains blanks, control characters or non-ASCII text");
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        url = "http://" + url;  // what a person types into a browser
    } else {
        std::string scheme = url.substr(0, scheme_end);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http" && scheme != "https")
            return Reply::error(400, "Only http and https addresses are opened");
    }
    return relay(ask(
        context, protocol::session::OpenUrlOp{url, split_command(context.config.opener_command)}));
}

}  // namespace bc::agent::handlers::control
