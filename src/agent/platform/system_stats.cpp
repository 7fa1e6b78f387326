#include "system_stats.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace bc::agent {
namespace {

std::string read_file(const std::string& path, std::size_t max = 1 << 20) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(max, '\0');
    in.read(text.data(), static_cast<std::streamsize>(max));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

double round1(double v) { return static_cast<double>(static_cast<long long>(v * 10 + 0.5)) / 10; }

}  // namespace

std::optional<CpuTimes> parse_cpu_times(const std::string& proc_stat) {
    std::istringstream in(proc_stat);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu ", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long long v[10] = {};
        int n = 0;
        while (n < 10 && fields >> v[n]) ++n;
        if (n < 4) return std::nullopt;
        CpuTimes t;
        // user nice system idle iowait irq softirq steal (guest is in user)
        for (int i = 0; i < std::min(n, 8); ++i) t.total += v[i];
        t.busy = t.total - v[3] - (n > 4 ? v[4] : 0);
        return t;
    }
    return std::nullopt;
}

std::optional<MemoryFigures> parse_meminfo(const std::string& meminfo) {
    MemoryFigures m;
    long long free = -1, buffers = 0, cached = 0;
    bool available = false;
    std::istringstream in(meminfo);
    std::string key;
    long long kb = 0;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> kb)) continue;
        if (key == "MemTotal:")
            m.total = kb * 1024;
        else if (key == "MemAvailable:") {
            m.available = kb * 1024;
            available = true;
        } else if (key == "MemFree:")
            free = kb * 1024;
        else if (key == "Buffers:")
            buffers = kb * 1024;
        else if (key == "Cached:")
            cached = kb * 1024;
    }
    if (m.total <= 0) return std::nullopt;
    if (!available) {
        if (free < 0) return std::nullopt;
        m.available = free + buffers + cached;  // kernels before 3.14
    }
    if (m.available > m.total) m.available = m.total;
    return m;
}

std::string format_uptime(long long seconds) {
    if (seconds < 0) seconds = 0;
    const long long days = seconds / 86400;
    const long long rest = seconds % 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", rest / 3600, rest % 3600 / 60,
                  rest % 60);
    if (days == 0) return clock;
    return std::to_string(days) + (days == 1 ? " day, " : " days, ") + clock;
}

std::string parse_os_release(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::string machine_name(const std::string& configured) {
    if (!configured.empty()) return configured;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "Unknown";
    return name;
}

SystemStats::SystemStats(std::string proc, std::string disk, std::string hostname)
    : proc_(std::move(proc)), disk_(std::move(disk)), hostname_(std::move(hostname)) {
    last_ = parse_cpu_times(read("stat"));
    last_at_ = std::chrono::steady_clock::now();
}

std::string SystemStats::read(const std::string& name) const {
    return read_file(proc_ + "/" + name);
}

double SystemStats::cpu_percent() {
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (have_percent_ && now - last_at_ < std::chrono::seconds(1)) return percent_;
    if (!last_) last_ = parse_cpu_times(read("stat"));
    // Two readings too close together differ by nothing but noise.
    if (now - last_at_ < std::chrono::milliseconds(100))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto current = parse_cpu_times(read("stat"));
    if (current && last_ && current->total > last_->total) {
        const double busy =
            static_cast<double>(current->busy - std::min(current->busy, last_->busy));
        const double total = static_cast<double>(current->total - last_->total);
        percent_ = round1(std::clamp(100.0 * busy / total, 0.0, 100.0));
        last_ = current;
        last_at_ = std::chrono::steady_clock::now();
        have_percent_ = true;
    }
    return percent_;
}

protocol::system::LiveReply SystemStats::live() {
    protocol::system::LiveReply reply;
    const auto info_now = info();
    reply.sample.cpu = info_now.cpu.percent;
    reply.sample.memory = info_now.memory.percent;
    reply.sample.disk = info_now.disk.percent;
    return reply;
}

protocol::system::InfoReply SystemStats::info() {
    protocol::system::InfoReply r;
    r.hostname = machine_name(hostname_);
    r.os = parse_os_release(read_file("/etc/os-release"));
    if (r.os.empty()) r.os = "Linux";
    utsname u{};
    if (uname(&u) == 0) r.kernel = std::string(u.sysname) + " " + u.release;
    double up = 0;
    std::istringstream(read("uptime")) >> up;
    r.uptime_seconds = static_cast<long long>(up);
    r.uptime = format_uptime(r.uptime_seconds);

    r.cpu.percent = cpu_percent();
    r.cpu.count = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    std::istringstream cpuinfo(read("cpuinfo"));
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            const auto start =
                colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
            if (start != std::string::npos) r.cpu.model = line.substr(start);  // else none given
            break;
        }
    }
    if (const auto m = parse_meminfo(read("meminfo"))) {
        r.memory.total = m->total;
        r.memory.available = m->available;
        r.memory.used = m->total - m->available;
        r.memory.percent =
            round1(100.0 * static_cast<double>(r.memory.used) / static_cast<double>(m->total));
    }
    struct statvfs fs {};
    r.disk.path = disk_;
    if (statvfs(disk_.c_str(), &fs) == 0 && fs.f_blocks > 0) {
        const double block = static_cast<double>(fs.f_frsize);
        const double total = static_cast<double>(fs.f_blocks) * block;
        const double free_all = static_cast<double>(fs.f_bfree) * block;
        const double avail = static_cast<double>(fs.f_bavail) * block;
        const double used = total - free_all;
        r.disk.total = static_cast<long long>(total);
        r.disk.used = static_cast<long long>(used);
        r.disk.free = static_cast<long long>(avail);
        // As df counts it: used over what non-root users can have.
        r.disk.percent = used + avail > 0 ? round1(100.0 * used / (used + avail)) : 0.0;
    }
    return r;
}

}  // namespace bc::agent
