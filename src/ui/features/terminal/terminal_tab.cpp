#include "features/terminal/terminal_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "api/terminal.h"
#include "dialogs/password_dialog.h"
#include "features/terminal/terminal_fonts.h"
#include "theme.h"
#include "util/handoff.h"
#include "workspace/workspace.h"

namespace bc::ui {

TerminalTab::TerminalTab(Workspace& workspace, QWidget* page)
    : Feature(page),
      workspace_(workspace),
      current_cwd_(QString::fromLatin1(api::terminal::kDefaultCwd)) {
    _setup_terminal_tab(page);
}

TerminalTab::~TerminalTab() { forget_root_password(); }

void TerminalTab::_setup_terminal_tab(QWidget* page) {
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);

    auto* frame = new QFrame(page);
    frame->setObjectName(QStringLiteral("terminalFrame"));
    page_layout->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    terminal_output_ = new QPlainTextEdit(frame);
    terminal_output_->setObjectName(QStringLiteral("terminalOutput"));
    terminal_output_->setReadOnly(true);  // only the console writes here, and only appends
    terminal_output_->setFont(console_font(12));
    terminal_output_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    terminal_output_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    terminal_output_->setUndoRedoEnabled(false);
    layout->addWidget(terminal_output_, 1);

    auto* bottom = new QWidget(frame);  // transparent
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    terminal_input_ = new QLineEdit(bottom);
    terminal_input_->setObjectName(QStringLiteral("terminalInput"));
    terminal_input_->setPlaceholderText(QStringLiteral("Enter command..."));
    terminal_input_->setFont(console_font(12));
    connect(terminal_input_, &QLineEdit::returnPressed, this, &TerminalTab::_execute_command);
    row->addWidget(terminal_input_, 1);

    root_btn_ = make_button(QStringLiteral("🔓 Root"), Tone::Secondary, 80, 0, bottom);
    connect(root_btn_, &QPushButton::clicked, this, &TerminalTab::_toggle_root);
    row->addWidget(root_btn_);
    run_button_ = make_button(QStringLiteral("Run"), Tone::Primary, 60, 0, bottom);
    connect(run_button_, &QPushButton::clicked, this, &TerminalTab::_execute_command);
    row->addWidget(run_button_);
    layout->addWidget(bottom);
}

void TerminalTab::append_output(const QString& text) {
    // A cursor of its own: whatever the administrator has selected stays.
    QTextCursor cursor(terminal_output_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void TerminalTab::scroll_output_to_end() {
    QScrollBar* bar = terminal_output_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TerminalTab::_execute_command() {
    const ClientPtr client = workspace_.selected_client();
    if (!client) return;
    const QString command = terminal_input_->text();
    if (command.isEmpty()) return;
    terminal_input_->clear();
    append_output(QStringLiteral("\n$ ") + command + QLatin1Char('\n'));

    // Root mode and password as they are now, whatever happens before the reply.
    api::terminal::ExecuteRequest request;
    request.command = command.toStdString();
    request.as_root = is_root_;
    request.password = is_root_ ? root_password_.toStdString() : std::string();
    request.cwd = current_cwd_.toStdString();
    run_then(
        this, [client, request] { return api::terminal::execute(*client, request); },
        [this](const Result<api::terminal::CommandOutput>& reply) {
            if (reply)
                append_output(api::terminal::output_text(reply.value()) + QLatin1Char('\n'));
            else
                append_output(QStringLiteral("[!] Error: ") + reply.error() + QLatin1Char('\n'));
            scroll_output_to_end();
        });
}

void TerminalTab::_toggle_root() {
    if (is_root_) {
        is_root_ = false;
        forget_root_password();
        show_root_state();
        return;
    }
    QString password =
        PasswordDialog::ask(workspace_.window(), QStringLiteral("Enter root password"));
    const ClientPtr client = workspace_.selected_client();
    if (password.isEmpty() || !client) return;
    if (!api::terminal::check_root(*client, password)) return;  // refused: silent
    is_root_ = true;
    root_password_ = std::move(password);
    show_root_state();
}

void TerminalTab::show_root_state() {
    root_btn_->setText(is_root_ ? QStringLiteral("🔒 Root") : QStringLiteral("🔓 Root"));
    root_btn_->setProperty("tone",
                           is_root_ ? QStringLiteral("danger") : QStringLiteral("secondary"));
    root_btn_->style()->unpolish(root_btn_);
    root_btn_->style()->polish(root_btn_);
}

void TerminalTab::forget_root_password() {
    // Overwrites the characters this object holds before letting them go;
    // copies handed to requests already sent are their own.
    root_password_.fill(QChar(u'\0'));
    root_password_.clear();
}

}  // namespace bc::ui
