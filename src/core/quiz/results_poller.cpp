#include "quiz/results_poller.h"

#include <exception>

#include "api/quiz.h"
#include "quiz/quiz_records.h"
#include "quiz/results_store.h"
#include "util/callback_error.h"
#include "util/console.h"
#include "util/printable.h"

namespace bc::quiz {
namespace {

// A score or total for the console line: a number as received, a text as
// its printable self, anything else as its JSON text ("" when missing).
std::string shown_value(const Json& result, const char* key) {
    const auto it = result.find(key);
    if (it == result.end()) return {};
    if (it->is_number()) return json_number_text(*it);
    if (it->is_string()) return printable(std::string_view(it->get_ref<const std::string&>()));
    return printable(std::string_view(it->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

}  // namespace

ResultsPoller::ResultsPoller(std::string test_id, ConnectedClients clients, ResultsStore& results,
                             PollSchedule schedule)
    : test_id_(std::move(test_id)),
      clients_(std::move(clients)),
      results_(results),
      schedule_(schedule),
      thread_([this] { run(); }) {}

ResultsPoller::~ResultsPoller() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void ResultsPoller::stop() {
    {
        std::lock_guard guard(sleep_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void ResultsPoller::run() {
    try {
        for (int cycle = 0; cycle < schedule_.cycles && !stop_; ++cycle) {
            cycles_run_.fetch_add(1);
            poll_cycle();
            if (!sleep()) break;
        }
    } catch (...) {
        report_current_exception();
    }
    finished_ = true;
}

bool ResultsPoller::sleep() {
    std::unique_lock guard(sleep_mutex_);
    return !wake_.wait_for(guard, schedule_.interval, [this] { return stop_.load(); });
}

void ResultsPoller::poll_cycle() {
    for (const ClientPtr& client : clients_()) {
        if (stop_) return;
        const std::string hostname = client->hostname().toStdString();
        Result<std::optional<Json>> reply =
            api::quiz::fetch_result(*client, schedule_.request_timeout, &stop_);
        if (stop_) return;
        if (!reply) {
            console_line("[DEBUG] Poll error for " + printable(std::string_view(hostname)) + ": " +
                         printable(std::string_view(reply.error().toStdString())));
            continue;
        }
        if (!reply.value()) continue;
        Json result = std::move(*reply.value());
        if (results_.file_polled_result(test_id_, result, client->host.toStdString(), hostname)) {
            console_line("[DEBUG] Got result from " + printable(std::string_view(hostname)) + ": " +
                         shown_value(result, "score") + "/" + shown_value(result, "total"));
        }
    }
}

}  // namespace bc::quiz
