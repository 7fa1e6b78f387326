// Every reader of what an agent sends, and every reader our agent applies to
// what a console sends, on one body. The first input byte gives the HTTP
// status and the content type that the two readers of a whole response (the
// test result, the screen capture) see; the rest is the body, parsed as the
// console parses a reply, and every reader runs on it.
//
// Readers never throw (an escaping exception ends the run) and what they
// promise holds: a reply written back with to_json() reads back the same,
// a request that the agent's strict reader takes is sent and taken again
// unchanged, and a started VNC server has a host and port a viewer may use.

#include <cstdlib>

#include "api/apps.h"
#include "api/control.h"
#include "api/dns.h"
#include "api/files.h"
#include "api/history.h"
#include "api/ping.h"
#include "api/quiz.h"
#include "api/reply.h"
#include "api/screen.h"
#include "api/system.h"
#include "api/terminal.h"
#include "api/usb.h"
#include "api/vnc.h"
#include "fuzz_support.h"
#include "net/direct_request.h"
#include "protocol/json_parse.h"
#include "quiz/quiz_records.h"
#include "util/file_item.h"

namespace {

using bc::Json;
namespace api = bc::api;

void check(bool ok) {
    if (!ok) std::abort();
}

// A reply read, written and read again is what was read the first time.
template <typename Reply>
void round_trip(const Json& reply) {
    const Reply read = Reply::from_json(reply);
    const Json written = read.to_json();
    check(Reply::from_json(written).to_json() == written);
}

// A request the agent takes, sent again by the console, is taken again the same.
template <typename Request>
void strict_round_trip(const Json& body) {
    const bc::Result<Request> read = Request::from_json_strict(body);
    if (!read) {
        check(!read.error().isEmpty());
        return;
    }
    const Json sent = read.value().to_json();
    const bc::Result<Request> again = Request::from_json_strict(sent);
    check(again.ok() && again.value().to_json() == sent);
}

// The same for the readers whose strict form is from_json itself.
template <typename Request>
void strict_from_json_round_trip(const Json& body) {
    const bc::Result<Request> read = Request::from_json(body);
    if (!read) {
        check(!read.error().isEmpty());
        return;
    }
    const Json sent = read.value().to_json();
    const bc::Result<Request> again = Request::from_json(sent);
    check(again.ok() && again.value().to_json() == sent);
}

void replies(const Json& reply) {
    (void)api::succeeded(reply);
    (void)api::error_text(reply);
    (void)api::status_of(reply);
    (void)api::shown_text(reply, "error");
    (void)bc::net::DirectReply{200, reply, {}}.succeeded();

    const api::ping::Pong pong = api::ping::read_pong(reply);
    check(pong.hostname.size() <= api::ping::kMaxHostnameLength);

    const api::screen::Thumbnail thumbnail = api::screen::read_thumbnail(reply);
    check(thumbnail.kind != api::screen::Thumbnail::Kind::Image || !thumbnail.image.isNull());

    (void)api::system::read_live(reply);
    for (const char* key : {"cpu", "memory", "disk"}) (void)api::system::info_percent(reply, key);
    (void)api::system::uptime_text(reply);

    round_trip<api::files::FileItem>(reply);
    round_trip<api::files::Properties>(reply);
    round_trip<api::files::WriteReply>(reply);
    for (const Json& item : api::files::read_items(reply)) {
        round_trip<api::files::FileItem>(item);
        const bc::FileItem row = bc::FileItem::from_json(item);
        (void)row.name_cell();
        (void)row.size_cell();
    }
    round_trip<api::files::Properties>(api::files::read_properties(reply));

    const api::terminal::CommandOutput output = api::terminal::CommandOutput::from_json(reply);
    check(!api::terminal::output_text(output).isEmpty());
    round_trip<api::terminal::CommandOutput>(reply);
    round_trip<api::terminal::TimedOutReply>(reply);

    round_trip<api::history::CommandHistory>(reply);
    round_trip<api::history::ClearReply>(reply);

    for (const char* key : {api::dns::kHistoryKey, api::dns::kResultsKey}) {
        const api::dns::DnsListing listing = api::dns::DnsListing::from_json(reply, key);
        for (const api::dns::DnsEntry& entry : listing.entries)
            check(api::dns::shown_timestamp(entry).size() <= 2 * api::dns::kShownTimestamp);
        const Json written = listing.to_json(key);
        check(api::dns::DnsListing::from_json(written, key).to_json(key) == written);
    }

    const api::apps::AppList apps = api::apps::AppList::from_json(reply);
    for (const api::apps::AppEntry& app : apps.apps) (void)api::apps::shown_name(app);
    round_trip<api::apps::AppList>(reply);

    (void)api::control::read_command_reply(reply);

    const api::usb::AlertsReply alerts = api::usb::AlertsReply::from_json(reply);
    check(api::usb::AlertsReply::from_json(alerts.to_json()).alerts == alerts.alerts);
    check(api::usb::UsbAlert::from_json(api::usb::UsbAlert::from_json(reply).to_json()) ==
          api::usb::UsbAlert::from_json(reply));
    round_trip<api::usb::AcknowledgeReply>(reply);

    round_trip<api::vnc::StartReply>(reply);
    const bc::Result<api::vnc::Server> server = api::vnc::read_start(reply);
    if (server) {
        check(api::vnc::is_plain_host(server.value().host));
        check(server.value().port >= 1 && server.value().port <= 65535);
    } else {
        check(!server.error().isEmpty());
    }

    round_trip<api::quiz::ResultReply>(reply);
    const Json result = api::quiz::ResultReply::from_json(reply).result;
    (void)bc::quiz::result_name(result);
    (void)bc::quiz::result_usn(result);
    (void)bc::quiz::result_number(result, "score", 0);
    (void)bc::quiz::result_number_text(result, "time_taken", "0");
}

void requests(const Json& body) {
    strict_from_json_round_trip<api::files::PathRequest>(body);
    strict_from_json_round_trip<api::files::WriteRequest>(body);
    strict_from_json_round_trip<api::files::RenameRequest>(body);
    strict_from_json_round_trip<api::terminal::ExecuteRequest>(body);
    strict_from_json_round_trip<api::terminal::RootRequest>(body);
    strict_from_json_round_trip<api::dns::SearchRequest>(body);
    const auto thumbnail = api::screen::ThumbnailRequest::from_json(body);
    if (thumbnail) {
        check(thumbnail.value().width >= 16 && thumbnail.value().width <= 1920);
        check(thumbnail.value().height >= 16 && thumbnail.value().height <= 1080);
    }

    strict_round_trip<api::control::OpenUrlRequest>(body);
    strict_round_trip<api::vnc::StartRequest>(body);
    strict_round_trip<api::screen::ReceiveRequest>(body);
    strict_round_trip<api::quiz::LeaderboardRequest>(body);

    // The test record: what the strict reader takes, the console's own
    // reader of the same record sees the same.
    const bc::Result<bc::quiz::TestRecord> test = bc::quiz::TestRecord::from_json_strict(body);
    if (test) {
        const Json sent = test.value().to_json();
        const bc::Result<bc::quiz::TestRecord> again = bc::quiz::TestRecord::from_json_strict(sent);
        check(again.ok() && again.value().to_json() == sent);
        check(bc::quiz::TestRecord::from_json(sent).to_json() == sent);
    } else {
        check(!test.error().isEmpty());
    }

    // The console's tolerant readers of the same requests (the fake agent's side).
    (void)api::control::OpenUrlRequest::from_json(body).to_json();
    (void)api::vnc::StartRequest::from_json(body).to_json();
    (void)api::screen::ReceiveRequest::from_json(body).to_json();
    (void)api::quiz::StartRequest::from_json(body).record().to_json();
    (void)api::quiz::LeaderboardRequest::from_json(body).to_json();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string body(bc::fuzz::view(data + 1, size - 1));

    // The two readers that take the whole response.
    const int status = (mode & 1) ? 500 : 200;
    (void)api::quiz::read_result_reply(status, body);
    bc::net::DirectResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", (mode & 2) ? "image/jpeg" : "application/json");
    response.body = body;
    if (mode & 4) response.error = "Connection refused";
    response.timed_out = (mode & 8) != 0;
    const api::screen::Capture capture = api::screen::read_capture(response);
    if (!response.ok()) {
        check(capture.kind == (response.timed_out ? api::screen::Capture::Kind::Timeout
                                                  : api::screen::Capture::Kind::Failed));
        check(!capture.error.isEmpty());
    }

    const bc::ParsedJson parsed = bc::parse_json(body, bc::MAX_REPLY_BYTES);
    if (!parsed) return 0;
    replies(parsed.value);
    requests(parsed.value);
    return 0;
}
