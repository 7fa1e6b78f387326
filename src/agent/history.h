#pragma once
// The commands run through the terminal, the most recent kCapacity kept
// (in memory: the history is the agent's, not the machine's shell history).

#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace bc::agent {

class CommandHistory {
  public:
    static constexpr std::size_t kCapacity = 200;

    // Kept as "YYYY-MM-DD HH:MM:SS [root] command" ("[user]" for the rest).
    void add(const std::string& command, bool as_root, std::time_t at = std::time(nullptr)) {
        tm parts{};
        localtime_r(&at, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
        std::string line = std::string(stamp) + (as_root ? " [root] " : " [user] ");
        line += command.size() > 4096 ? command.substr(0, 4096) + "..." : command;
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(line));
        while (entries_.size() > kCapacity) entries_.pop_front();
    }
    // Oldest first.
    std::vector<std::string> entries() const {
        const std::lock_guard lock(mutex_);
        return {entries_.begin(), entries_.end()};
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<std::string> entries_;
};

}  // namespace bc::agent
