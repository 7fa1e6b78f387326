#pragma once
// What the agent remembers per client address (wrong passwords, lock-outs,
// refusals still to be logged), in a table of bounded size: when it is
// full, the entry seen longest ago makes room for the new one, so a flood of
// addresses costs at most `capacity` entries. Not thread-safe: each owner
// guards its table with its own lock.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <unordered_map>

namespace bc::agent {

// Entry: default-constructible, with a member `last_seen` (a time point)
// that its owner keeps up to date.
template <typename Entry>
class AddressTable {
  public:
    explicit AddressTable(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    Entry* find(const std::string& key) {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }

    // The entry of `key`, made as Entry{} when missing; `evicted(key, entry)`
    // sees the entry that leaves to make room for it.
    template <typename Evicted>
    Entry& get(const std::string& key, Evicted evicted) {
        if (Entry* entry = find(key)) return *entry;
        if (entries_.size() >= capacity_) {
            const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                                 [](const auto& a, const auto& b) {
                                                     return a.second.last_seen < b.second.last_seen;
                                                 });
            if (oldest != entries_.end()) {
                evicted(oldest->first, oldest->second);
                entries_.erase(oldest);
            }
        }
        return entries_[key];
    }
    Entry& get(const std::string& key) {
        return get(key, [](const std::string&, const Entry&) {});
    }

    void erase(const std::string& key) { entries_.erase(key); }
    // Drops every entry for which `stale(key, entry)` is true; `stale` may
    // change the entries it keeps.
    template <typename Stale>
    void erase_if(Stale stale) {
        for (auto it = entries_.begin(); it != entries_.end();)
            it = stale(it->first, it->second) ? entries_.erase(it) : std::next(it);
    }
    std::size_t size() const { return entries_.size(); }

  private:
    std::size_t capacity_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace bc::agent
