#pragma once
// QuizTab "📝 Tests": the quizzes, from authoring to results.
//
// The tab lists the saved tests and previews one, the selected test, on
// which the toolbar's other buttons act: push it to every connected client,
// view its results, rank them on the leaderboard and export them as a PDF
// report. Tests are created whole in the creation dialog and can only be
// deleted (the right-click menu of an entry).
//
// State: saved_tests() (the tests file's records in creation order, UI
// thread only), test_results() (the results map with its file, shared with
// the results pollers under the tab's own lock) and selected_test().
//
// Agent requests never run on the UI thread: a push and a leaderboard push
// go over their clients one after another on a worker, printing their
// console lines as they go, and their outcome (status label, message, the
// poller's start) is applied on the UI thread when they are done; the
// button stays disabled meanwhile. Each push starts a ResultsPoller of its
// own; the tab stops them when the window goes and waits for them when it
// is destroyed.

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "features/feature.h"
#include "protocol/json_field.h"
#include "protocol/result.h"
#include "quiz/authoring.h"
#include "quiz/results_poller.h"
#include "quiz/results_store.h"

class QLabel;
class QPoint;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace bc::ui {

class CreateTestDialog;
class Workspace;

class QuizTab : public Feature {
    Q_OBJECT
  public:
    QuizTab(Workspace& workspace, QWidget* page);
    ~QuizTab() override;

    // Tells the results pollers to stop.
    void shut_down() override;

    // --- state ---
    const std::vector<Json>& saved_tests() const { return saved_tests_; }
    quiz::ResultsStore& test_results() { return *test_results_; }
    const std::optional<Json>& selected_test() const { return selected_test_; }

    // --- authoring and storage ---
    void _load_tests_from_file();
    // Writes saved_tests() whole; a failure is printed and returned.
    Result<void> _save_tests_to_file();
    void _load_results_from_file();
    void _show_create_test_dialog();
    void _refresh_tests_list();
    void _show_test_context_menu(const QPoint& screen_pos, const Json& test);
    void _delete_test(const Json& test);
    void _preview_test(const Json& test);
    void _refresh_saved_tests();

    // --- distribution and results ---
    void _push_test_to_all_clients();
    void _start_results_polling(const std::string& test_id);
    void _show_test_results();
    void _show_leaderboard();

    // --- the report ---
    void _export_results_pdf();

    // --- widgets ---
    QLabel* test_status_label() const { return test_status_label_; }
    QWidget* tests_list_frame() const;
    QWidget* test_preview_frame() const;
    // The creation dialog while it is open, else null.
    CreateTestDialog* create_dialog() const;
    QPushButton* push_button() const { return push_button_; }

    // --- seams for tests ---
    // The report's path: given the proposed path (the proposed file name in
    // the user's documents folder, else the download folder), returns the
    // chosen one, empty for a cancel. A save-file dialog when unset.
    std::function<QString(const QString& proposed)> choose_save_file;
    // The schedule of the pollers started from now on.
    quiz::PollSchedule poll_schedule;
    // The pollers started so far and not yet cleared away (finished ones go
    // at the next push).
    const std::vector<std::unique_ptr<quiz::ResultsPoller>>& pollers() const { return pollers_; }
    bool push_in_flight() const { return push_in_flight_; }
    bool leaderboard_push_in_flight() const { return leaderboard_pushes_ > 0; }

  Q_SIGNALS:
    // A push has ended: its message was closed and its poller started (or
    // it stopped with an error message).
    void push_finished();
    // A leaderboard push has ended with its message.
    void leaderboard_push_finished();

  private:
    struct PushCounts {
        int reached = 0;
        int errors = 0;
    };

    void _setup_tests_tab(QWidget* page);
    void _save_new_test(const quiz::NewTestInput& input);
    void show_preview_placeholder();
    void finish_push(const Json& test, int asked, const PushCounts& counts);
    // The leaderboard push; `button` (optional) is disabled while it runs.
    void push_leaderboard_from(QPushButton* button, const std::vector<Json>& top,
                               const std::string& test_name);
    QString proposed_report_path(const std::string& test_name) const;

    Workspace& workspace_;
    std::vector<Json> saved_tests_;
    // The lock of the results map and its file, taken by the pollers'
    // threads too; it outlives both.
    std::mutex results_lock_;
    std::unique_ptr<quiz::ResultsStore> test_results_;
    std::optional<Json> selected_test_;
    // Destroyed (joined) before the results they file into.
    std::vector<std::unique_ptr<quiz::ResultsPoller>> pollers_;

    QLabel* test_status_label_ = nullptr;
    QPushButton* push_button_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    QVBoxLayout* preview_layout_ = nullptr;
    QPointer<CreateTestDialog> create_dialog_;
    bool push_in_flight_ = false;
    int leaderboard_pushes_ = 0;
};

}  // namespace bc::ui
