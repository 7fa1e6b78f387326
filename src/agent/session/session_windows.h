#pragma once
// The windows that brindlecove-session shows the student: the quiz, the
// leaderboard and the console's screen broadcast.

#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <vector>

#include "protocol/json_field.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace bc::session {

// The quiz: the student's name and USN, then every question with its
// options and a timer. Handing in (the button, or the time running out)
// emits the answers once; the agent scores them.
class QuizWindow : public QWidget {
    Q_OBJECT
  public:
    // `test`: {"id", "name", "duration_seconds", "questions": [{"id", "text", "options"}]}
    explicit QuizWindow(const Json& test, QWidget* parent = nullptr);

    QLineEdit* name_entry() const { return name_; }
    QLineEdit* usn_entry() const { return usn_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* submit_button() const { return submit_; }
    QLabel* timer_label() const { return timer_label_; }
    // The option buttons of question `index` (0-based).
    QButtonGroup* question(int index) const { return groups_.at(static_cast<std::size_t>(index)); }
    int question_count() const { return static_cast<int>(groups_.size()); }
    bool handed_in() const { return handed_in_; }

  Q_SIGNALS:
    // A protocol::session::TestResultEvent's to_json(): {"event":
    // "test_result", "test_id", "student_name", "student_usn", "answers":
    // [option index or null per question]}
    void submitted(const bc::Json& answers);

  private:
    void begin();
    void tick();
    void hand_in();

    std::string test_id_;
    long long duration_ = 0;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* usn_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* submit_ = nullptr;
    QLabel* timer_label_ = nullptr;
    QLabel* done_label_ = nullptr;
    std::vector<QButtonGroup*> groups_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool handed_in_ = false;
};

// The ranking the console sends: up to ten rows of name and score.
class LeaderboardWindow : public QWidget {
    Q_OBJECT
  public:
    // entries: [{"name", "score", "total", "time_taken"}]
    LeaderboardWindow(const QString& test_name, const Json& entries, QWidget* parent = nullptr);
    int rows() const { return rows_; }

  private:
    int rows_ = 0;
};

// The console's screen, shown full screen until closed: fetched from `url`
// again and again (each request after the previous answer), or, relayed,
// the frames the agent fetched over TLS and hands over with show_frame().
class BroadcastViewer : public QWidget {
    Q_OBJECT
  public:
    static constexpr qint64 kMaxFrameBytes = 16 << 20;

    explicit BroadcastViewer(QUrl url, QWidget* parent = nullptr);
    // Relayed: fetches nothing.
    explicit BroadcastViewer(QWidget* parent = nullptr);
    bool relayed() const { return url_.isEmpty(); }
    int frames_shown() const { return frames_; }
    QString status() const { return status_->text(); }

    void show_frame(const QByteArray& bytes);
    // No frame: "" while the console has none yet, else why none came.
    void show_problem(const QString& error);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fetch();

    QUrl url_;
    QNetworkAccessManager network_;
    QLabel* picture_ = nullptr;
    QLabel* status_ = nullptr;
    QImage last_;
    int frames_ = 0;
    bool closing_ = false;
};

}  // namespace bc::session
