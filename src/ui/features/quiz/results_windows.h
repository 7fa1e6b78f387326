#pragma once
// The two views of a test's results, each a window of its own above the
// main window, not modal, showing the results as they were when it opened
// (neither updates later). Both delete themselves when closed.
//
// ResultsWindow "📊 Results: {name}": every result, best score first.
// LeaderboardWindow "🏆 Leaderboard: {name}": the best ten by score, then
// time, and (with results) the button that sends that ranking to the
// students: it emits push_requested() with the ten and the test's name as
// they were when the window opened.

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "protocol/json_field.h"

class QPushButton;

namespace bc::ui {

class ResultsWindow : public QWidget {
    Q_OBJECT
  public:
    // `results` in order of arrival.
    ResultsWindow(QWidget* parent, const std::string& test_name, const std::vector<Json>& results);
};

class LeaderboardWindow : public QWidget {
    Q_OBJECT
  public:
    // `results` in order of arrival.
    LeaderboardWindow(QWidget* parent, const std::string& test_name,
                      const std::vector<Json>& results);

    // The ranked first ten, as shown.
    const std::vector<Json>& top() const { return top_; }
    const std::string& test_name() const { return test_name_; }
    // Null when there are no results.
    QPushButton* push_button() const { return push_button_; }

  Q_SIGNALS:
    void push_requested(const std::vector<bc::Json>& top, const std::string& test_name);

  private:
    std::string test_name_;
    std::vector<Json> top_;
    QPushButton* push_button_ = nullptr;
};

}  // namespace bc::ui
