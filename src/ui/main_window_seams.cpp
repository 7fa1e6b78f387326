// Tab builders, background activities and toolbar actions of features that
// this build does not have yet. Each lands in its own file under tabs/ or
// actions/ with its feature, and leaves this file; until then its tab stays
// empty and its button does nothing.

#include <QPixmap>

#include "main_window.h"

namespace bc::ui {

void BrindlecoveAdmin::_setup_vnc_tab() {}
void BrindlecoveAdmin::_setup_terminal_tab() {}
void BrindlecoveAdmin::_setup_apps_tab() {}
void BrindlecoveAdmin::_setup_usb_tab() {}
void BrindlecoveAdmin::_setup_dns_tab() {}
void BrindlecoveAdmin::_setup_commands_tab() {}
void BrindlecoveAdmin::_setup_tests_tab() {}

void BrindlecoveAdmin::_start_usb_polling() {}

// Remote view.
void BrindlecoveAdmin::_open_vnc(const ClientPtr&) {}

void BrindlecoveAdmin::_lock_client() {}
void BrindlecoveAdmin::_reboot_client() {}
void BrindlecoveAdmin::_shutdown_client() {}
void BrindlecoveAdmin::_start_screenshare() {}
void BrindlecoveAdmin::_live_view_client() {}
void BrindlecoveAdmin::_connect_vnc() {}
void BrindlecoveAdmin::_scan_network() {}
void BrindlecoveAdmin::_open_url_all() {}

}  // namespace bc::ui
