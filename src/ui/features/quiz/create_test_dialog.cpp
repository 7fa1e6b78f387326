#include "features/quiz/create_test_dialog.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "theme.h"
#include "widgets/layouts.h"
#include "window_icon.h"

namespace bc::ui {
namespace {

constexpr const char* kLetters[4] = {"A", "B", "C", "D"};

// Return in an entry must not press a button of the dialog by itself.
QPushButton* dialog_button(const QString& text, Tone tone, QWidget* parent) {
    QPushButton* button = make_button(text, tone, 0, 0, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

CreateTestDialog::CreateTestDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("📝 Create New Test"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    resize(700, 600);
    set_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("createTestBand"));
    auto* band_row = new QHBoxLayout(band);
    band_row->setContentsMargins(10, 10, 10, 10);
    band_row->addWidget(new QLabel(QStringLiteral("Test Name:"), band));
    name_entry_ = new QLineEdit(band);
    name_entry_->setPlaceholderText(QStringLiteral("e.g., Math Quiz Chapter 5"));
    name_entry_->setFixedWidth(300);
    band_row->addWidget(name_entry_);
    band_row->addSpacing(10);
    band_row->addWidget(new QLabel(QStringLiteral("Duration (min):"), band));
    duration_entry_ = new QLineEdit(QStringLiteral("10"), band);
    duration_entry_->setFixedWidth(80);
    band_row->addWidget(duration_entry_);
    band_row->addStretch(1);
    layout->addWidget(band);

    auto* heading = new QLabel(QStringLiteral("Questions"), this);
    style_label(heading, 14, true, QStringLiteral("text"));
    layout->addWidget(heading);

    QScrollArea* area = make_transparent_scroll_area(this);
    area->setMinimumHeight(350);
    blocks_layout_ = new QVBoxLayout(area->widget());
    blocks_layout_->setContentsMargins(0, 0, 0, 0);
    blocks_layout_->setSpacing(8);
    blocks_layout_->addStretch(1);
    layout->addWidget(area, 1);

    add_button_ = dialog_button(QStringLiteral("➕ Add Question"), Tone::Info, this);
    connect(add_button_, &QPushButton::clicked, this, &CreateTestDialog::add_question_block);
    auto* add_row = new QHBoxLayout;
    add_row->addWidget(add_button_);
    add_row->addStretch(1);
    layout->addLayout(add_row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_button_ = dialog_button(QStringLiteral("Cancel"), Tone::Secondary, this);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button_);
    save_button_ = dialog_button(QStringLiteral("💾 Save Test"), Tone::Update, this);
    connect(save_button_, &QPushButton::clicked, this, [this] { Q_EMIT save_requested(input()); });
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);

    add_question_block();
}

void CreateTestDialog::add_question_block() {
    const int n = static_cast<int>(blocks_.size()) + 1;
    QWidget* content = blocks_layout_->parentWidget();
    auto* card = new QFrame(content);
    card->setObjectName(QStringLiteral("questionBlock"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);

    QuestionBlock block;
    auto* title = new QLabel(QStringLiteral("Q%1:").arg(n), card);
    style_label(title, 13, true, QStringLiteral("text"));
    column->addWidget(title);
    block.text = new QLineEdit(card);
    block.text->setPlaceholderText(QStringLiteral("Enter question text..."));
    block.text->setFixedWidth(600);
    column->addWidget(block.text);

    block.group = new QButtonGroup(card);
    for (int i = 0; i < 4; ++i) {
        const QString letter = QString::fromLatin1(kLetters[i]);
        auto* row = new QHBoxLayout;
        block.correct[i] = new QRadioButton(letter + QLatin1Char(')'), card);
        block.correct[i]->setFixedWidth(50);
        block.group->addButton(block.correct[i], i);
        row->addWidget(block.correct[i]);
        block.options[i] = new QLineEdit(card);
        block.options[i]->setPlaceholderText(QStringLiteral("Option %1").arg(letter));
        block.options[i]->setFixedWidth(500);
        row->addWidget(block.options[i]);
        row->addStretch(1);
        column->addLayout(row);
    }
    block.correct[0]->setChecked(true);

    // Before the closing stretch.
    blocks_layout_->insertWidget(blocks_layout_->count() - 1, card);
    blocks_.push_back(block);
}

quiz::NewTestInput CreateTestDialog::input() const {
    quiz::NewTestInput in;
    in.name = name_entry_->text();
    in.duration = duration_entry_->text();
    for (const QuestionBlock& block : blocks_) {
        quiz::QuestionBlockInput typed;
        typed.text = block.text->text();
        for (int i = 0; i < 4; ++i) typed.options[i] = block.options[i]->text();
        typed.correct = std::max(0, block.group->checkedId());
        in.blocks.push_back(typed);
    }
    return in;
}

}  // namespace bc::ui
