#pragma once
// ResultsStore: the results map of the tests (test id -> result records in
// order of arrival) together with its file, shared by the Tests tab on the
// UI thread and the results pollers on their threads.
//
// One lock guards the map and the file: the main window's lock, handed in
// by the owner. Every member takes it for the whole of its step, so the
// check for an earlier result of the same host, the append and the save of
// the file are one step, and two pollers of one test cannot both record a
// result of one host.
//
// The file follows the map. A change that did not reach the file (a save
// that failed, or the emptying of a test's entry by a new push, which is
// not written at once) is pending: a reload first writes the map out, and
// when that fails too, keeps the map as it is instead of reading the older
// file over it. So a reload never brings back results that a new push set
// aside, nor drops results that only a failed save kept from the file.

#include <QString>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/result.h"
#include "quiz/quiz_records.h"

namespace bc::quiz {

class ResultsStore {
  public:
    // `lock` outlives this object and everything that calls it.
    explicit ResultsStore(std::mutex& lock) : lock_(lock) {}

    std::mutex& lock() const { return lock_; }

    // Reads the results file in place of the map (see above for a pending
    // change); an unreadable file gives an empty map and is set aside.
    void reload();
    // Writes the map whole; a failure is printed and leaves the change pending.
    Result<void> save();

    // reload(), then a copy of the test's results (none: empty).
    std::vector<Json> reload_entry(const std::string& test_id);

    // A copy of the map or of one entry, without touching the file.
    ResultsMap snapshot() const;
    std::vector<Json> entry(const std::string& test_id) const;

    // A new push of the test: its entry becomes empty, in memory only; the
    // change is pending until the next save.
    void clear_entry(const std::string& test_id);

    // After `deleted` left `remaining_tests`: removes its results (unless an
    // identical twin keeps them) and saves when it did. True when removed.
    bool remove_results_of(const std::vector<Json>& remaining_tests, const Json& deleted);

    // Files a polled result of the client (merge_polled_result: the first
    // result of a host wins) and saves when it was appended. True when
    // appended; `result` then carries "client_host" and "client_hostname".
    bool file_polled_result(const std::string& test_id, Json& result, const std::string& host,
                            const std::string& hostname);

    // Whether the map holds a change the file lacks.
    bool pending() const;

  private:
    Result<void> save_locked();

    std::mutex& lock_;
    ResultsMap map_;
    bool pending_ = false;
};

}  // namespace bc::quiz
