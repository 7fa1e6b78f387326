#pragma once
// System figures from /proc and statvfs.
//
// The CPU percentage is the share of non-idle time between two readings of
// /proc/stat. A reading is taken at most once a second however many
// consoles ask, so many callers do not shrink the window to noise.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/system.h"

namespace bc::agent {

struct CpuTimes {
    unsigned long long busy = 0;
    unsigned long long total = 0;
};

// The first "cpu " line of /proc/stat; none when it cannot be read.
std::optional<CpuTimes> parse_cpu_times(const std::string& proc_stat);
// MemTotal and MemAvailable of /proc/meminfo, in bytes.
struct MemoryFigures {
    long long total = 0;
    long long available = 0;
};
std::optional<MemoryFigures> parse_meminfo(const std::string& meminfo);
// "0:05:09", "1 day, 2:03:04", "12 days, 0:00:59".
std::string format_uptime(long long seconds);
// PRETTY_NAME of an os-release file, quotes removed.
std::string parse_os_release(const std::string& text);

class SystemStats {
  public:
    // `proc` is where /proc is (tests give a folder of their own); `disk`
    // the folder whose file system the disk figures are of.
    explicit SystemStats(std::string proc = "/proc", std::string disk = "/",
                         std::string hostname = {});

    protocol::system::LiveReply live();
    protocol::system::InfoReply info();

  private:
    double cpu_percent();
    std::string read(const std::string& name) const;

    const std::string proc_;
    const std::string disk_;
    const std::string hostname_;
    std::mutex mutex_;
    std::optional<CpuTimes> last_;
    std::chrono::steady_clock::time_point last_at_{};
    double percent_ = 0.0;
    bool have_percent_ = false;
};

// The machine's name (gethostname), or the configured one.
std::string machine_name(const std::string& configured = {});

}  // namespace bc::agent
