#pragma once
// Guesses of the client password ("X-Auth-Token"), slowed down and then
// refused per client address, and the log of refused requests kept to a
// few lines a minute per address, however fast they come.
//
// GuessGuard, per address: the first `free_guesses` wrong passwords are
// answered at once, as before; each of the next `slow_guesses` is answered
// only after a wait that doubles from `first_delay` (250 ms, 500 ms, 1 s,
// 2 s, 4 s), one request of the address at a time; then the address is
// locked out for `lockout`: every request of it that carries a password,
// the right one too, is refused (429) without saying whether it was right,
// so guessing cannot go on behind the lock. After a lock-out each request
// is checked at once again, and one more wrong password locks the address
// again. A right password starts the address afresh, and so does an address
// with no wrong password for `forget`. Other addresses are never slowed
// down, so a student's machine cannot lock out the administrator's.
//
// The guard only decides; the caller applies its verdict: answer now,
// answer after a delay (and then call answered(), which lets the address's
// next request wait), or refuse until a time. A server that holds a thread
// per connection waits on that thread, which is why at most `max_waiting`
// requests of all addresses wait at once and the rest are refused; an
// event-driven server sets a timer instead. Every wait is shorter than the
// 5 s after which the server lets an idle connection go, so a stop of the
// agent is not held up longer than before.
//
// Memory: at most `max_addresses` addresses are remembered, and only those
// that sent a wrong password (a right one from an unknown address costs
// nothing). Thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "address_table.h"

namespace bc::agent {

// The error of a 429 for an address that guessed too often (with "; try
// again in N s"), and the reason its refusals are logged with.
inline constexpr const char* kTooManyGuesses = "Too many wrong client passwords from this address";

class GuessGuard {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int free_guesses = 5;
        int slow_guesses = 5;
        std::chrono::milliseconds first_delay{250};
        std::chrono::seconds lockout{60};
        std::chrono::seconds forget{600};
        std::size_t max_addresses = 4096;
        int max_waiting = 16;
    };

    struct Verdict {
        enum class Action { Answer, AnswerAfter, LockedOut };
        Action action = Action::Answer;
        std::chrono::milliseconds delay{0};  // AnswerAfter: how long the answer waits
        Clock::time_point until{};           // LockedOut: when the address may ask again
    };

    GuessGuard();
    explicit GuessGuard(Limits limits);

    const Limits& limits() const { return limits_; }

    // How to answer a request from `address` whose password was `right`
    // (compared by the caller, in constant time).
    Verdict judge(const std::string& address, bool right, Clock::time_point now);

    // The answer of an AnswerAfter verdict for `address` has gone out: its
    // outcome counts from now, and the address's next request may wait.
    void answered(const std::string& address, Clock::time_point now);

  private:
    struct Entry {
        int failures = 0;  // wrong passwords since the last right one
        bool waiting = false;
        bool waiting_right = false;         // the outcome of the waiting request
        Clock::time_point waiting_until{};  // when the waiting request is answered
        Clock::time_point locked_until{};
        Clock::time_point last_failure{};
        Clock::time_point last_seen{};
    };

    // Counts an outcome of a request that does not wait (any more); a right
    // password erases the entry.
    void count(const std::string& address, Entry& entry, bool right, Clock::time_point now);

    const Limits limits_;
    std::mutex mutex_;
    AddressTable<Entry> table_;
    int waiting_ = 0;  // requests of all addresses that wait now
};

// The log lines of refused requests (401 and 429), per address and reason:
// the first refusal is logged in full ("Refused GET /api/files/list from
// ADDR: WHY"); those that follow within a minute are counted, and once the
// minute is over the count is logged as one line ("Refused N requests from
// ADDR in the last minute: WHY") at the next refusal of any address, or at
// flush(). While refusals go on, each minute gives one such line; after a
// minute without one, the next is logged in full again. At most
// kMaxEntries address-reason pairs are remembered; one that makes room logs
// its count first. Thread-safe.
class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string&)>;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::size_t kMaxEntries = 4096;

    // `sink` gets each line; the agent's log when none is given.
    explicit RefusalLog(Sink sink = {});

    void note(const std::string& method, const std::string& path, const std::string& address,
              const std::string& why, Clock::time_point now);
    // Logs every count not logged yet (the agent stops).
    void flush();

  private:
    struct Entry {
        std::string address;
        std::string why;
        long long count = 0;  // refusals since the last line
        Clock::time_point window_end{};
        Clock::time_point last_seen{};
    };

    void summarise(const Entry& entry) const;
    // Logs the counts of the minutes over by `now`; false when the entry had
    // a minute without a refusal and may go.
    bool roll(Entry& entry, Clock::time_point now) const;

    Sink sink_;
    std::mutex mutex_;
    AddressTable<Entry> table_{kMaxEntries};
    Clock::time_point next_sweep_{};
};

}  // namespace bc::agent
