#include "features/quiz/quiz_tab.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <stdexcept>

#include "api/quiz.h"
#include "features/quiz/create_test_dialog.h"
#include "features/quiz/results_windows.h"
#include "net/client_connection.h"
#include "quiz/quiz_rules.h"
#include "quiz/quiz_store.h"
#include "report/results_report.h"
#include "theme.h"
#include "util/callback_error.h"
#include "util/console.h"
#include "util/handoff.h"
#include "util/printable.h"
#include "widgets/layouts.h"
#include "widgets/popup_menu.h"
#include "workspace/workspace.h"

namespace bc::ui {
namespace {

constexpr const char* kPreviewPlaceholder = "Select a test to preview or create a new one";

// A button shows "&" as a shortcut mark unless it is doubled.
QString button_text(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A failure that the console reports as an error in a callback, without
// unwinding through Qt's frames.
void report_failure(const QString& text) {
    try {
        throw std::runtime_error(text.toStdString());
    } catch (...) {
        report_current_exception();
    }
}

// A titled panel of the tab over a scrollable area; returns the area's layout.
QVBoxLayout* add_panel(QHBoxLayout* row, QWidget* parent, const QString& title, int stretch) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("testsPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    auto* heading = new QLabel(title, panel);
    style_label(heading, 14, true, QStringLiteral("text"));
    column->addWidget(heading);
    QScrollArea* area = make_transparent_scroll_area(panel);
    auto* content = new QVBoxLayout(area->widget());
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);
    column->addWidget(area, 1);
    row->addWidget(panel, stretch);
    return content;
}

}  // namespace

QuizTab::QuizTab(Workspace& workspace, QWidget* page)
    : Feature(page),
      workspace_(workspace),
      test_results_(std::make_unique<quiz::ResultsStore>(results_lock_)) {
    _setup_tests_tab(page);
}

QuizTab::~QuizTab() {
    shut_down();
    pollers_.clear();
}

// Pollers stop as the window goes; the destructor waits for them.
void QuizTab::shut_down() {
    for (const auto& poller : pollers_) poller->stop();
}

void QuizTab::_setup_tests_tab(QWidget* page) {
    saved_tests_.clear();
    _load_tests_from_file();
    _load_results_from_file();

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(6);
    struct ToolbarButton {
        const char* text;
        Tone tone;
        int width;
        void (QuizTab::*action)();
    };
    const ToolbarButton buttons[] = {
        {"➕ Create New Test", Tone::Update, 150, &QuizTab::_show_create_test_dialog},
        {"🔄 Refresh Tests", Tone::Secondary, 120, &QuizTab::_refresh_saved_tests},
        {"🚀 Push Test to All", Tone::Primary, 150, &QuizTab::_push_test_to_all_clients},
        {"📊 View Results", Tone::Info, 120, &QuizTab::_show_test_results},
        {"🏆 Leaderboard", Tone::Gold, 120, &QuizTab::_show_leaderboard},
        {"📄 Export PDF", Tone::Secondary, 100, &QuizTab::_export_results_pdf},
    };
    for (const ToolbarButton& b : buttons) {
        QPushButton* button = make_button(QString::fromUtf8(b.text), b.tone, b.width, 0, page);
        connect(button, &QPushButton::clicked, this, b.action);
        if (b.action == &QuizTab::_push_test_to_all_clients) push_button_ = button;
        toolbar->addWidget(button);
    }
    toolbar->addStretch(1);
    test_status_label_ = plain_label(QStringLiteral("No active test"), page);
    style_label(test_status_label_, 13, false, QStringLiteral("text_secondary"));
    toolbar->addWidget(test_status_label_);
    layout->addLayout(toolbar);

    auto* panels = new QHBoxLayout;
    panels->setSpacing(10);
    list_layout_ = add_panel(panels, page, QStringLiteral("📚 Saved Tests"), 1);
    preview_layout_ = add_panel(panels, page, QStringLiteral("📋 Test Preview"), 2);
    layout->addLayout(panels, 1);

    show_preview_placeholder();
    _refresh_tests_list();
}

QWidget* QuizTab::tests_list_frame() const { return list_layout_->parentWidget(); }

QWidget* QuizTab::test_preview_frame() const { return preview_layout_->parentWidget(); }

CreateTestDialog* QuizTab::create_dialog() const { return create_dialog_.data(); }

// --- the files ---------------------------------------------------------------

void QuizTab::_load_tests_from_file() { saved_tests_ = quiz::load_tests(); }

Result<void> QuizTab::_save_tests_to_file() { return quiz::save_tests(saved_tests_); }

void QuizTab::_load_results_from_file() { test_results_->reload(); }

// --- authoring -----------------------------------------------------------------

void QuizTab::_show_create_test_dialog() {
    if (create_dialog_) {
        create_dialog_->raise();
        create_dialog_->activateWindow();
        return;
    }
    create_dialog_ = new CreateTestDialog(workspace_.window());
    connect(create_dialog_, &CreateTestDialog::save_requested, this, &QuizTab::_save_new_test);
    create_dialog_->show();
}

void QuizTab::_save_new_test(const quiz::NewTestInput& input) {
    Result<quiz::TestRecord> built = quiz::build_new_test(input, saved_tests_);
    if (!built) {
        workspace_._show_message(QStringLiteral("Error"), built.error());
        return;
    }
    const quiz::TestRecord& test = built.value();
    saved_tests_.push_back(test.to_json());
    const Result<void> saved = _save_tests_to_file();
    _refresh_tests_list();
    if (create_dialog_) create_dialog_->close();
    // The test stays in the list either way; a failed save is not reported
    // as a success.
    if (saved) {
        workspace_._show_message(QStringLiteral("Success"), quiz::test_created_message(test));
    } else {
        workspace_._show_message(QStringLiteral("Error"),
                                 quiz::test_save_failed_message(test, saved.error()));
    }
}

// --- the list, the menu, deletion and the preview --------------------------------

void QuizTab::_refresh_tests_list() {
    clear_layout(list_layout_);
    QWidget* content = tests_list_frame();
    if (saved_tests_.empty()) {
        QLabel* empty = plain_label(
            QStringLiteral("No tests created yet.\nClick 'Create New Test' to get started."),
            content);
        style_label(empty, 13, false, QStringLiteral("text_secondary"));
        list_layout_->addWidget(empty);
    } else {
        for (const Json& test : saved_tests_) {
            QPushButton* entry = make_button(button_text(printable(quiz::test_list_label(test))),
                                             Tone::Primary, 0, 0, content);
            entry->setObjectName(QStringLiteral("testListButton"));
            entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            entry->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(entry, &QPushButton::clicked, this, [this, test] { _preview_test(test); });
            connect(entry, &QWidget::customContextMenuRequested, this,
                    [this, entry, test](const QPoint& pos) {
                        _show_test_context_menu(entry->mapToGlobal(pos), test);
                    });
            list_layout_->addWidget(entry);
        }
    }
    list_layout_->addStretch(1);
}

void QuizTab::_show_test_context_menu(const QPoint& screen_pos, const Json& test) {
    auto* menu =
        new PopupMenu(workspace_.window(), this, QStringLiteral("testMenu"),
                      {{QStringLiteral("❌ Delete Test"), [this, test] { _delete_test(test); }}});
    menu->open_at(screen_pos);
}

void QuizTab::_delete_test(const Json& test) {
    // The name may come from a file written elsewhere: shown plain, with its
    // control characters made visible.
    Json shown = test;
    if (shown.is_object() && shown.contains("name") && shown["name"].is_string())
        shown["name"] = printable(std::string_view(shown["name"].get_ref<const std::string&>()));
    QMessageBox question(QMessageBox::Question, QStringLiteral("Confirm Delete"),
                         quiz::delete_confirm_text(shown), QMessageBox::Yes | QMessageBox::No,
                         workspace_.window());
    question.setTextFormat(Qt::PlainText);
    const int answer = question.exec();
    if (answer != QMessageBox::Yes) return;
    if (!quiz::remove_first_equal_test(saved_tests_, test)) return;
    (void)_save_tests_to_file();
    test_results_->remove_results_of(saved_tests_, test);
    _refresh_tests_list();
    if (selected_test_ && *selected_test_ == test) {
        selected_test_.reset();
        show_preview_placeholder();
    }
}

void QuizTab::show_preview_placeholder() {
    clear_layout(preview_layout_);
    QLabel* placeholder =
        plain_label(QString::fromLatin1(kPreviewPlaceholder), test_preview_frame());
    style_label(placeholder, 13, false, QStringLiteral("text_secondary"));
    preview_layout_->addWidget(placeholder);
    preview_layout_->addStretch(1);
}

void QuizTab::_preview_test(const Json& test) {
    clear_layout(preview_layout_);
    selected_test_ = test;
    QWidget* content = test_preview_frame();
    const quiz::TestRecord record = quiz::TestRecord::from_json(test);

    QLabel* name = plain_label(printable(QString::fromStdString(record.name)), content);
    style_label(name, 16, true, QStringLiteral("text"));
    preview_layout_->addWidget(name);
    QLabel* duration = plain_label(quiz::preview_duration_line(test), content);
    style_label(duration, 13, false, QStringLiteral("text_secondary"));
    preview_layout_->addWidget(duration);

    for (const quiz::QuestionRecord& question : record.questions) {
        auto* card = new QFrame(content);
        card->setObjectName(QStringLiteral("previewCard"));
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(2);
        QLabel* title = plain_label(printable(quiz::preview_question_title(question)), card);
        title->setWordWrap(true);
        title->setMaximumWidth(400);
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        style_label(title, 13, true, QStringLiteral("text"));
        column->addWidget(title);
        for (size_t i = 0; i < question.options.size(); ++i) {
            QLabel* option = plain_label(printable(quiz::preview_option_line(question, i)), card);
            option->setContentsMargins(20, 0, 0, 0);
            const bool correct = static_cast<long long>(i) == question.correct;
            style_label(option, 13, false,
                        correct ? QStringLiteral("success") : QStringLiteral("text_secondary"));
            column->addWidget(option);
        }
        preview_layout_->addWidget(card);
    }
    preview_layout_->addStretch(1);
}

void QuizTab::_refresh_saved_tests() {
    _load_tests_from_file();
    _load_results_from_file();
    _refresh_tests_list();
    workspace_._show_message(QStringLiteral("Refreshed"),
                             QStringLiteral("Loaded %1 tests").arg(saved_tests_.size()));
}

// --- distribution --------------------------------------------------------------

void QuizTab::_push_test_to_all_clients() {
    if (push_in_flight_) return;
    if (!selected_test_) {
        workspace_._show_message(QStringLiteral("Error"),
                                 QStringLiteral("Please select a test first"));
        return;
    }
    const std::vector<ClientPtr> clients = workspace_.roster().connected();
    if (clients.empty()) {
        workspace_._show_message(QStringLiteral("Error"), QStringLiteral("No clients connected"));
        return;
    }
    push_in_flight_ = true;
    push_button_->setEnabled(false);
    const Json test = *selected_test_;
    run_then(
        this,
        [clients, test] {
            PushCounts counts;
            const api::quiz::StartRequest request{test};
            for (const ClientPtr& client : clients) {
                console_line(QStringLiteral("[DEBUG] Pushing test to: ") +
                             printable(api::quiz::start_url(*client)));
                const api::quiz::StartOutcome outcome = api::quiz::start(*client, request);
                if (outcome.failed()) {
                    console_line(QStringLiteral("[DEBUG] Error: ") + printable(outcome.error));
                    ++counts.errors;
                    continue;
                }
                console_line(QStringLiteral("[DEBUG] Response: %1 - %2")
                                 .arg(outcome.status)
                                 .arg(outcome.shown_body));
                if (outcome.reached()) ++counts.reached;
            }
            return counts;
        },
        [this, test, asked = static_cast<int>(clients.size())](const PushCounts& counts) {
            finish_push(test, asked, counts);
        });
}

void QuizTab::finish_push(const Json& test, int asked, const PushCounts& counts) {
    push_in_flight_ = false;
    push_button_->setEnabled(true);
    const std::string name = field(test, "name", "");
    test_status_label_->setText(
        printable(quiz::push_status_text(name, counts.reached, counts.errors)));
    workspace_._show_message(
        QStringLiteral("Test Pushed"),
        QStringLiteral("Test sent to %1/%2 clients").arg(counts.reached).arg(asked));
    const std::string id = field(test, "id", "");
    test_results_->clear_entry(id);
    _start_results_polling(id);
    Q_EMIT push_finished();
}

void QuizTab::_start_results_polling(const std::string& test_id) {
    // Finished pollers are cleared away; their threads have ended.
    std::erase_if(pollers_, [](const auto& poller) { return poller->finished(); });
    Roster& roster = workspace_.roster();
    pollers_.push_back(std::make_unique<quiz::ResultsPoller>(
        test_id, [&roster] { return roster.connected(); }, *test_results_, poll_schedule));
}

// --- the views -------------------------------------------------------------------

void QuizTab::_show_test_results() {
    if (!selected_test_) {
        workspace_._show_message(QStringLiteral("Error"),
                                 QStringLiteral("Please select a test first"));
        return;
    }
    const std::vector<Json> results = test_results_->reload_entry(field(*selected_test_, "id", ""));
    auto* window =
        new ResultsWindow(workspace_.window(), field(*selected_test_, "name", ""), results);
    window->show();
}

void QuizTab::_show_leaderboard() {
    if (!selected_test_) {
        workspace_._show_message(QStringLiteral("Error"),
                                 QStringLiteral("Please select a test first"));
        return;
    }
    const std::vector<Json> results = test_results_->reload_entry(field(*selected_test_, "id", ""));
    auto* window =
        new LeaderboardWindow(workspace_.window(), field(*selected_test_, "name", ""), results);
    connect(window, &LeaderboardWindow::push_requested, this,
            [this, window](const std::vector<Json>& top, const std::string& name) {
                push_leaderboard_from(window->push_button(), top, name);
            });
    window->show();
}

void QuizTab::push_leaderboard_from(QPushButton* button, const std::vector<Json>& top,
                                    const std::string& test_name) {
    const std::vector<ClientPtr> clients = workspace_.roster().connected();
    ++leaderboard_pushes_;
    QPointer<QPushButton> pressed(button);
    if (pressed) pressed->setEnabled(false);
    const api::quiz::LeaderboardRequest request{top, test_name};
    run_then(
        this,
        [clients, request] {
            // Every failure is ignored: the message counts the clients asked.
            for (const ClientPtr& client : clients)
                (void)api::quiz::push_leaderboard(*client, request);
        },
        [this, pressed, asked = clients.size()] {
            --leaderboard_pushes_;
            if (pressed) pressed->setEnabled(true);
            workspace_._show_message(
                QStringLiteral("Leaderboard"),
                QStringLiteral("Leaderboard pushed to %1 clients!").arg(asked));
            Q_EMIT leaderboard_push_finished();
        });
}

// --- the report ------------------------------------------------------------------

QString QuizTab::proposed_report_path(const std::string& test_name) const {
    // The documents folder, else the download folder, else the home folder.
    QString folder = QDir::homePath();
    for (const auto location :
         {QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation}) {
        const QString candidate = QStandardPaths::writableLocation(location);
        if (!candidate.isEmpty() && QDir(candidate).exists()) {
            folder = candidate;
            break;
        }
    }
    return QDir(folder).filePath(report::proposed_report_file_name(test_name));
}

void QuizTab::_export_results_pdf() {
    if (!selected_test_) {
        workspace_._show_message(QStringLiteral("Error"),
                                 QStringLiteral("Please select a test first"));
        return;
    }
    const Json test = *selected_test_;
    const std::vector<Json> results = test_results_->reload_entry(field(test, "id", ""));
    if (results.empty()) {
        workspace_._show_message(QStringLiteral("Error"), QStringLiteral("No results to export"));
        return;
    }
    const quiz::TestRecord record = quiz::TestRecord::from_json(test);
    Result<report::ReportDocument> document = report::build_results_report(record, results);
    if (!document) {
        report_failure(document.error());
        return;
    }

    const QString proposed = proposed_report_path(record.name);
    QString path;
    if (choose_save_file) {
        path = choose_save_file(proposed);
    } else {
        QFileDialog dialog(workspace_.window(), QString(), proposed,
                           QStringLiteral("PDF files (*.pdf)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("pdf"));
        dialog.selectFile(proposed);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path.isEmpty()) return;

    const Result<void> written = report::write_report_file(path, document.value().pdf);
    if (!written) {
        // No success message; the console reports it as an error in a callback.
        report_failure(written.error());
        return;
    }
    workspace_._show_message(QStringLiteral("Export Complete"),
                             QStringLiteral("Results saved to %1").arg(path));
}

}  // namespace bc::ui
