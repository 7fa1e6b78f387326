#pragma once
// ResultsPoller: collects the students' results of one pushed test.
//
// A thread of its own, bound to one test id from its start, runs a number
// of poll cycles (60), each followed by a sleep (10 s, after the last cycle
// too), then ends. A cycle asks every client that is connected at that
// moment, in roster order, for its student's result and files each new one
// in the shared ResultsStore (the first result of a host wins), which saves
// the results file. A failure for one client is printed and that client is
// asked again in the next cycle. Each push starts one, so several may run
// at once, for different tests or for the same one.
//
//   running --cycles done--> finished
//   running --stop()------> finished (within about 0.1 s: the sleep is cut
//                                     short, a request in flight cancelled)
//
// The poller works on the roster and the results of its owner, by
// reference, so the owner stops and destroys its pollers (the destructor
// joins the thread) before those go.
//
// Console lines: "[DEBUG] Got result from {hostname}: {score}/{total}" and
// "[DEBUG] Poll error for {hostname}: {error}".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "roster/roster.h"

namespace bc::quiz {

class ResultsStore;

struct PollSchedule {
    int cycles = 60;
    std::chrono::milliseconds interval{10000};  // the sleep after each cycle
    double request_timeout = 3.0;               // s, each result request
};

class ResultsPoller {
  public:
    // The clients connected at the moment it is called, in roster order.
    using ConnectedClients = std::function<std::vector<ClientPtr>()>;

    // Starts the thread at once.
    ResultsPoller(std::string test_id, ConnectedClients clients, ResultsStore& results,
                  PollSchedule schedule = {});
    // stop(), then waits for the thread.
    ~ResultsPoller();
    ResultsPoller(const ResultsPoller&) = delete;
    ResultsPoller& operator=(const ResultsPoller&) = delete;

    const std::string& test_id() const { return test_id_; }

    // Asks the thread to end early; does not wait. Any thread.
    void stop();
    // The thread has run its last cycle (or was stopped) and is ending.
    bool finished() const { return finished_.load(); }
    // Poll cycles begun so far.
    int cycles_run() const { return cycles_run_.load(); }

  private:
    void run();
    void poll_cycle();
    // Sleeps for the interval; false when stopped.
    bool sleep();

    const std::string test_id_;
    const ConnectedClients clients_;
    ResultsStore& results_;
    const PollSchedule schedule_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> cycles_run_{0};
    std::mutex sleep_mutex_;
    std::condition_variable wake_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace bc::quiz
