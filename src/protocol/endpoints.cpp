#include "protocol/endpoints.h"

#include "protocol/apps.h"
#include "protocol/control.h"
#include "protocol/dns.h"
#include "protocol/files.h"
#include "protocol/history.h"
#include "protocol/ping.h"
#include "protocol/quiz.h"
#include "protocol/screen.h"
#include "protocol/system.h"
#include "protocol/terminal.h"
#include "protocol/usb.h"
#include "protocol/vnc.h"

namespace bc::protocol {
namespace {

constexpr Endpoint kAll[] = {
    ping::kPing,        screen::kThumbnail, screen::kCapture, screen::kReceive,
    system::kInfo,      system::kLive,      files::kList,     files::kProperties,
    files::kDownload,   files::kMkdir,      files::kWrite,    files::kRename,
    files::kDelete,     terminal::kExecute, terminal::kRoot,  history::kCommands,
    history::kClear,    dns::kHistory,      dns::kSearch,     dns::kDownload,
    dns::kClear,        apps::kList,        control::kLock,   control::kReboot,
    control::kShutdown, control::kOpenUrl,  usb::kAlerts,     usb::kAcknowledge,
    vnc::kStart,        vnc::kStop,         quiz::kStart,     quiz::kResult,
    quiz::kLeaderboard,
};

}  // namespace

std::span<const Endpoint> all_endpoints() { return kAll; }

}  // namespace bc::protocol
