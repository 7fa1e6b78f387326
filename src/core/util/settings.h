#pragma once
// Fixed values shared by the whole console. The agent's ports
// (DEFAULT_PORT, DISCOVERY_PORT) are facts of the wire: protocol/ports.h.

#include <QString>

#include "protocol/ports.h"

namespace bc {

inline constexpr int REFRESH_INTERVAL = 2000;    // ms, live-data timer
inline constexpr int THUMBNAIL_INTERVAL = 3000;  // ms, thumbnail timer
inline constexpr int TILE_WIDTH = 240;
inline constexpr int TILE_HEIGHT = 180;
inline constexpr int GRID_COLS = 4;
inline constexpr int MAX_LOGIN_ATTEMPTS = 3;
inline constexpr int LOCKOUT_SECONDS = 60;

// File names inside the configuration folder.
inline constexpr const char* PASSWORD_HASH_FILE = ".password_hash";
inline constexpr const char* REMEMBERED_PWD_FILE = ".remembered_pwd";
inline constexpr const char* TWO_FA_SECRET_FILE = ".2fa_secret";
inline constexpr const char* SESSION_FILE = "session.token";
inline constexpr const char* TESTS_FILE = "saved_tests.json";
inline constexpr const char* RESULTS_FILE = "test_results.json";

// Environment variable through which a console hands the client password
// to the console it restarts.
inline constexpr const char* CLIENT_PWD_ENV = "BRINDLECOVE_CLIENT_PWD";
inline constexpr const char* SKIP_AUTH_FLAG = "--skip-auth";

// The site of the update page; the page itself is "{site}/version/1.0/".
// An installation may point it elsewhere with BRINDLECOVE_UPDATE_SITE.
inline constexpr const char* DEFAULT_UPDATE_SITE = "https://updates.brindlecove.org";
QString update_page_url();

// The address the discovery listener binds: all interfaces unless
// BRINDLECOVE_DISCOVERY_ADDRESS names one (tests give 127.0.0.1).
inline constexpr const char* DISCOVERY_ADDRESS_ENV = "BRINDLECOVE_DISCOVERY_ADDRESS";
QString discovery_address();

}  // namespace bc
