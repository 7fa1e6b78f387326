#include "guess_guard.h"

#include <algorithm>
#include <utility>

#include "log.h"

namespace bc::agent {

GuessGuard::GuessGuard() : GuessGuard(Limits{}) {}

GuessGuard::GuessGuard(Limits limits) : limits_(limits), table_(limits.max_addresses) {}

GuessGuard::Verdict GuessGuard::judge(const std::string& address, bool right,
                                      Clock::time_point now) {
    using Action = Verdict::Action;
    const std::lock_guard lock(mutex_);
    Entry* found = table_.find(address);
    if (!found) {
        if (right) return {};
        found = &table_.get(address, [this](const std::string&, const Entry& gone) {
            if (gone.waiting) --waiting_;
        });
    }
    Entry& entry = *found;
    entry.last_seen = now;
    if (!entry.waiting && now >= entry.locked_until && entry.failures > 0 &&
        now - entry.last_failure >= limits_.forget)
        entry.failures = 0;
    if (now < entry.locked_until) return {Action::LockedOut, {}, entry.locked_until};
    // One request of the address waits at a time; the others are refused
    // without a check, so waiting in parallel guesses nothing faster.
    if (entry.waiting) return {Action::LockedOut, {}, entry.waiting_until};
    const int slow = entry.failures - limits_.free_guesses;
    if (slow < 0 || slow >= limits_.slow_guesses) {
        // The first few, and after a lock-out one at a time: checked at once.
        count(address, entry, right, now);
        return {};
    }
    const auto delay = limits_.first_delay * (1LL << std::min(slow, 20));
    if (waiting_ >= limits_.max_waiting) return {Action::LockedOut, {}, now + delay};
    // The outcome counts when the answer goes out, so nothing tells the
    // address earlier whether this password was right.
    entry.waiting = true;
    entry.waiting_right = right;
    entry.waiting_until = now + delay;
    ++waiting_;
    return {Action::AnswerAfter, delay, {}};
}

void GuessGuard::answered(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    Entry* entry = table_.find(address);
    if (!entry || !entry->waiting) return;
    entry->waiting = false;
    --waiting_;
    entry->last_seen = now;
    count(address, *entry, entry->waiting_right, now);
}

void GuessGuard::count(const std::string& address, Entry& entry, bool right,
                       Clock::time_point now) {
    if (right) {
        // Nothing left to remember (`entry` goes with it).
        table_.erase(address);
        return;
    }
    ++entry.failures;
    entry.last_failure = now;
    if (entry.failures >= limits_.free_guesses + limits_.slow_guesses)
        entry.locked_until = now + limits_.lockout;
}

RefusalLog::RefusalLog(Sink sink)
    : sink_(sink ? std::move(sink) : Sink([](const std::string& line) { log_line(line); })) {}

void RefusalLog::note(const std::string& method, const std::string& path,
                      const std::string& address, const std::string& why, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (now >= next_sweep_) {
        table_.erase_if([&](const std::string&, Entry& entry) { return !roll(entry, now); });
        next_sweep_ = now + std::chrono::seconds(1);
    }
    const std::string key = address + '\n' + why;
    if (Entry* entry = table_.find(key)) {
        if (roll(*entry, now)) {
            ++entry->count;
            entry->last_seen = now;
            return;
        }
        table_.erase(key);
    }
    Entry& fresh = table_.get(key, [this](const std::string&, const Entry& gone) {
        if (gone.count > 0) summarise(gone);
    });
    fresh = Entry{address, why, 0, now + kWindow, now};
    sink_("Refused " + method + " " + shown(path) + " from " + shown(address) + ": " + why);
}

void RefusalLog::flush() {
    const std::lock_guard lock(mutex_);
    table_.erase_if([this](const std::string&, const Entry& entry) {
        if (entry.count > 0) summarise(entry);
        return true;
    });
}

void RefusalLog::summarise(const Entry& entry) const {
    sink_("Refused " + std::to_string(entry.count) + (entry.count == 1 ? " request" : " requests") +
          " from " + shown(entry.address) + " in the last minute: " + entry.why);
}

bool RefusalLog::roll(Entry& entry, Clock::time_point now) const {
    while (now >= entry.window_end) {
        if (entry.count == 0) return false;
        summarise(entry);
        entry.count = 0;
        entry.window_end += kWindow;
    }
    return true;
}

}  // namespace bc::agent
