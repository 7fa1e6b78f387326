#pragma once
// CreateTestDialog "📝 Create New Test": the name, the duration and the
// question blocks of a new test.
//
// A modal window over the main window. It opens with one question block;
// "➕ Add Question" appends another (blocks are never removed). Each block
// holds the question, four options A to D and the radio buttons that pick
// the correct one (A at first). The dialog checks nothing itself: "💾 Save
// Test" emits save_requested() with what was typed, and the Tests tab
// either shows the check's message (the dialog stays open with everything
// typed) or stores the test and closes the dialog. "Cancel" and the close
// box discard it without a question. It deletes itself when closed.

#include <QDialog>
#include <array>
#include <vector>

#include "quiz/authoring.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace bc::ui {

class CreateTestDialog : public QDialog {
    Q_OBJECT
  public:
    struct QuestionBlock {
        QLineEdit* text = nullptr;
        std::array<QLineEdit*, 4> options{};
        std::array<QRadioButton*, 4> correct{};
        QButtonGroup* group = nullptr;
    };

    explicit CreateTestDialog(QWidget* parent);

    // What is typed, untrimmed, blocks in the order of adding.
    quiz::NewTestInput input() const;

    // Appends a question block ("➕ Add Question").
    void add_question_block();

    QLineEdit* name_entry() const { return name_entry_; }
    QLineEdit* duration_entry() const { return duration_entry_; }
    const std::vector<QuestionBlock>& blocks() const { return blocks_; }
    QPushButton* add_question_button() const { return add_button_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

  Q_SIGNALS:
    void save_requested(const bc::quiz::NewTestInput& input);

  private:
    QLineEdit* name_entry_ = nullptr;
    QLineEdit* duration_entry_ = nullptr;
    QVBoxLayout* blocks_layout_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    std::vector<QuestionBlock> blocks_;
};

}  // namespace bc::ui
