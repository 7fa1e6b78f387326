#include "quiz/results_store.h"

#include "quiz/quiz_rules.h"
#include "quiz/quiz_store.h"

namespace bc::quiz {

Result<void> ResultsStore::save_locked() {
    Result<void> saved = save_results(map_);
    pending_ = !saved.ok();
    return saved;
}

void ResultsStore::reload() {
    std::lock_guard guard(lock_);
    if (pending_ && !save_locked()) return;
    map_ = load_results();
}

Result<void> ResultsStore::save() {
    std::lock_guard guard(lock_);
    return save_locked();
}

std::vector<Json> ResultsStore::reload_entry(const std::string& test_id) {
    std::lock_guard guard(lock_);
    if (!pending_ || save_locked()) map_ = load_results();
    const std::vector<Json>* found = map_.find(test_id);
    return found ? *found : std::vector<Json>{};
}

ResultsMap ResultsStore::snapshot() const {
    std::lock_guard guard(lock_);
    return map_;
}

std::vector<Json> ResultsStore::entry(const std::string& test_id) const {
    std::lock_guard guard(lock_);
    const std::vector<Json>* found = map_.find(test_id);
    return found ? *found : std::vector<Json>{};
}

void ResultsStore::clear_entry(const std::string& test_id) {
    std::lock_guard guard(lock_);
    map_.entry(test_id).clear();
    pending_ = true;
}

bool ResultsStore::remove_results_of(const std::vector<Json>& remaining_tests,
                                     const Json& deleted) {
    std::lock_guard guard(lock_);
    if (!remove_results_of_deleted_test(map_, remaining_tests, deleted)) return false;
    (void)save_locked();
    return true;
}

bool ResultsStore::file_polled_result(const std::string& test_id, Json& result,
                                      const std::string& host, const std::string& hostname) {
    std::lock_guard guard(lock_);
    if (!merge_polled_result(map_, test_id, result, host, hostname)) return false;
    (void)save_locked();
    return true;
}

bool ResultsStore::pending() const {
    std::lock_guard guard(lock_);
    return pending_;
}

}  // namespace bc::quiz
