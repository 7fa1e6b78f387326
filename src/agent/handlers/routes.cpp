#include "handlers/routes.h"

#include "handlers/apps.h"
#include "handlers/control.h"
#include "handlers/desktop.h"
#include "handlers/dns.h"
#include "handlers/files.h"
#include "handlers/quiz.h"
#include "handlers/screen.h"
#include "handlers/system.h"
#include "handlers/terminal.h"
#include "handlers/usb.h"
#include "handlers/vnc.h"
#include "protocol/apps.h"
#include "protocol/control.h"
#include "protocol/dns.h"
#include "protocol/files.h"
#include "protocol/history.h"
#include "protocol/ping.h"
#include "protocol/quiz.h"
#include "protocol/screen.h"
#include "protocol/session.h"
#include "protocol/system.h"
#include "protocol/terminal.h"
#include "protocol/usb.h"
#include "protocol/vnc.h"

namespace bc::agent::handlers {
namespace {

namespace p = protocol;
constexpr Access kOpen = Access::Open;
constexpr Access kToken = Access::Token;
constexpr Body kRecord = Body::Record;
constexpr Body kStream = Body::Stream;

const Route kRoutes[] = {
    {p::ping::kPing, kOpen, system::ping},
    {p::screen::kThumbnail, kToken, screen::thumbnail},
    {p::screen::kCapture, kToken, screen::capture},
    {p::screen::kReceive, kToken, screen::receive},
    {p::system::kInfo, kToken, system::info},
    {p::system::kLive, kToken, system::live},
    {p::files::kList, kToken, files::list},
    {p::files::kProperties, kToken, files::properties},
    {p::files::kDownload, kToken, files::download},
    {p::files::kMkdir, kToken, files::make_folder},
    {p::files::kWrite, kToken, files::write, kStream},
    {p::files::kRename, kToken, files::rename},
    {p::files::kDelete, kToken, files::remove},
    {p::terminal::kExecute, kToken, terminal::execute},
    {p::terminal::kRoot, kToken, terminal::root},
    {p::history::kCommands, kToken, terminal::history},
    {p::history::kClear, kToken, terminal::clear_history},
    {p::dns::kHistory, kToken, dns::history},
    {p::dns::kSearch, kToken, dns::search},
    {p::dns::kDownload, kToken, dns::download},
    {p::dns::kClear, kToken, dns::clear},
    {p::apps::kList, kToken, apps::list},
    {p::control::kLock, kToken, control::lock},
    {p::control::kReboot, kToken, control::reboot},
    {p::control::kShutdown, kToken, control::shutdown},
    {p::control::kOpenUrl, kToken, control::open_url},
    {p::usb::kAlerts, kToken, usb::alerts},
    {p::usb::kAcknowledge, kToken, usb::acknowledge},
    {p::vnc::kStart, kToken, vnc::start},
    {p::vnc::kStop, kToken, vnc::stop},
    {p::quiz::kStart, kToken, quiz::start, kRecord},
    {p::quiz::kResult, kToken, quiz::result},
    {p::quiz::kLeaderboard, kToken, quiz::leaderboard, kRecord},
};

const EventRoute kEvents[] = {
    {p::session::HelloEvent::kName, on_hello},
    {p::session::TestResultEvent::kName, quiz::on_test_result},
};

}  // namespace

std::span<const Route> routes() { return kRoutes; }

std::span<const EventRoute> event_routes() { return kEvents; }

}  // namespace bc::agent::handlers
