#include "features/quiz/results_windows.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "quiz/quiz_rules.h"
#include "theme.h"
#include "util/printable.h"
#include "widgets/layouts.h"

namespace bc::ui {
namespace {

// A label for text that may come from an agent: shown as plain text, with
// control characters made visible.
QLabel* text_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(printable(text), parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

struct Column {
    const char* title;
    int width;
};
constexpr Column kColumns[] = {
    {"Name", 120}, {"USN", 100}, {"Score", 80}, {"Time", 80}, {"Status", 80},
};

QFrame* results_row(QWidget* parent, const char* object_name, const QStringList& cells,
                    const QString& colour, bool bold, const QString& last_colour) {
    auto* row = new QFrame(parent);
    if (object_name) row->setObjectName(QString::fromLatin1(object_name));
    auto* cells_layout = new QHBoxLayout(row);
    cells_layout->setContentsMargins(6, 4, 6, 4);
    cells_layout->setSpacing(4);
    for (int i = 0; i < cells.size(); ++i) {
        QLabel* cell = text_label(cells[i], row);
        cell->setFixedWidth(kColumns[i].width);
        style_label(cell, 13, bold, i + 1 == cells.size() ? last_colour : colour);
        cells_layout->addWidget(cell);
    }
    cells_layout->addStretch(1);
    return row;
}

}  // namespace

ResultsWindow::ResultsWindow(QWidget* parent, const std::string& test_name,
                             const std::vector<Json>& results)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("resultsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(
        QStringLiteral("📊 Results: %1").arg(printable(QString::fromStdString(test_name))));
    resize(600, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    if (results.empty()) {
        QLabel* empty =
            text_label(QStringLiteral("No results yet. Waiting for students to submit..."), this);
        empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        empty->setContentsMargins(0, 50, 0, 50);
        style_label(empty, 13, false, QStringLiteral("text"));
        layout->addWidget(empty);
        layout->addStretch(1);
        return;
    }

    QStringList titles;
    for (const Column& c : kColumns) titles << QString::fromLatin1(c.title);
    layout->addWidget(results_row(this, "resultsHeader", titles, QStringLiteral("#FFFFFF"), true,
                                  QStringLiteral("#FFFFFF")));

    QScrollArea* area = make_transparent_scroll_area(this);
    auto* rows = new QVBoxLayout(area->widget());
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    int index = 0;
    for (const Json& result : quiz::results_by_score(results)) {
        const QStringList cells = {QString::fromStdString(quiz::result_name(result)),
                                   QString::fromStdString(quiz::result_usn(result)),
                                   quiz::score_text(result), quiz::time_text(result),
                                   QStringLiteral("✅ Submitted")};
        rows->addWidget(results_row(area->widget(), index % 2 == 0 ? "resultsRowShaded" : nullptr,
                                    cells, QStringLiteral("text"), false,
                                    QStringLiteral("success")));
        ++index;
    }
    rows->addStretch(1);
    layout->addWidget(area, 1);
}

LeaderboardWindow::LeaderboardWindow(QWidget* parent, const std::string& test_name,
                                     const std::vector<Json>& results)
    : QWidget(parent, Qt::Window), test_name_(test_name), top_(quiz::leaderboard_top(results)) {
    setObjectName(QStringLiteral("leaderboardWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(
        QStringLiteral("🏆 Leaderboard: %1").arg(printable(QString::fromStdString(test_name))));
    resize(500, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("🏆 LEADERBOARD 🏆"), this);
    title->setAlignment(Qt::AlignCenter);
    style_label(title, 24, true, QStringLiteral("#FFD700"));
    layout->addWidget(title);

    if (results.empty()) {
        QLabel* empty = text_label(QStringLiteral("No results yet"), this);
        empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        empty->setContentsMargins(0, 50, 0, 50);
        style_label(empty, 13, false, QStringLiteral("#FFFFFF"));
        layout->addWidget(empty);
        layout->addStretch(1);
        return;
    }

    static const char* const kMedalColours[3] = {"#FFD700", "#C0C0C0", "#CD7F32"};
    int rank = 0;
    for (const Json& result : top_) {
        ++rank;
        auto* row = new QFrame(this);
        row->setObjectName(rank % 2 == 1 ? QStringLiteral("leaderboardRowOdd")
                                         : QStringLiteral("leaderboardRowEven"));
        auto* cells = new QHBoxLayout(row);
        cells->setContentsMargins(10, 6, 10, 6);
        QLabel* name = text_label(quiz::leaderboard_rank_marker(rank) + QLatin1Char(' ') +
                                      QString::fromStdString(quiz::result_name(result)),
                                  row);
        const bool medal = rank <= 3;
        style_label(
            name, 16, medal,
            medal ? QString::fromLatin1(kMedalColours[rank - 1]) : QStringLiteral("#FFFFFF"));
        cells->addWidget(name, 1);
        QLabel* score = text_label(quiz::score_text(result), row);
        style_label(score, 14, false, QStringLiteral("#FFFFFF"));
        cells->addWidget(score);
        layout->addWidget(row);
    }
    layout->addStretch(1);

    push_button_ =
        make_button(QStringLiteral("📤 Push Leaderboard to All Students"), Tone::Gold, 0, 36, this);
    connect(push_button_, &QPushButton::clicked, this,
            [this] { Q_EMIT push_requested(top_, test_name_); });
    layout->addWidget(push_button_);
}

}  // namespace bc::ui
