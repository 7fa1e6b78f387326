#include "features/console_key/console_key_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "net/agent_links.h"
#include "net/agent_transport.h"
#include "net/plain_agents_setting.h"
#include "store/kept_client_password.h"
#include "theme.h"
#include "util/console.h"
#include "util/printable.h"
#include "window_icon.h"
#include "workspace/workspace.h"

namespace bc::ui {
namespace {

QLabel* wrapped_label(const QString& text, int size, bool bold, const QString& color_key,
                      QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // a reason may quote the keyring's own words
    label->setWordWrap(true);
    style_label(label, size, bold, color_key);
    return label;
}

}  // namespace

ConsoleKeyDialog::ConsoleKeyDialog(Workspace& workspace, QWidget* parent)
    : QDialog(parent), workspace_(workspace), transport_(workspace.transport()) {
    setWindowTitle(QStringLiteral("🔑 Console key"));
    set_window_icon(this);
    setMinimumWidth(440);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(12);
    sections_ = new QVBoxLayout;
    sections_->setSpacing(12);
    sections_->addWidget(client_password_section());
    sections_->addWidget(agents_section());
    outer->addLayout(sections_);
    outer->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close = make_button(QStringLiteral("Close"), Tone::Secondary, 100, 34, this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    outer->addLayout(buttons);
    show_client_state();
}

QWidget* ConsoleKeyDialog::client_password_section() {
    auto* box = new QGroupBox(QStringLiteral("Client Password"), this);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);

    client_state_ = wrapped_label(QString(), 12, false, QStringLiteral("text"), box);
    layout->addWidget(client_state_);
    notice_ = wrapped_label(QString(), 12, true, QStringLiteral("warning"), box);
    notice_->hide();
    layout->addWidget(notice_);

    auto* row = new QHBoxLayout;
    client_entry_ = new QLineEdit(box);
    client_entry_->setEchoMode(QLineEdit::Password);
    client_entry_->setPlaceholderText(QStringLiteral("Client password of the agents"));
    client_entry_->setMinimumHeight(34);
    row->addWidget(client_entry_, 1);
    set_button_ = make_button(QStringLiteral("Set"), Tone::Primary, 80, 34, box);
    set_button_->setAutoDefault(false);
    row->addWidget(set_button_);
    layout->addLayout(row);

    status_ = wrapped_label(QString(), 12, false, QStringLiteral("danger"), box);
    layout->addWidget(status_);

    connect(client_entry_, &QLineEdit::returnPressed, this, &ConsoleKeyDialog::set_client_password);
    connect(set_button_, &QPushButton::clicked, this, &ConsoleKeyDialog::set_client_password);
    return box;
}

QWidget* ConsoleKeyDialog::agents_section() {
    auto* box = new QGroupBox(QStringLiteral("Agents"), this);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);

    plain_agents_ = new QCheckBox(
        QStringLiteral("Allow agents without a key (sends the client password in clear)"), box);
    plain_agents_->setChecked(workspace_.links().plain_allowed());
    layout->addWidget(plain_agents_);
    layout->addWidget(wrapped_label(
        QStringLiteral("Off: an agent without a key (🔓) gets only its ping, never the client "
                       "password. An agent once seen with a key is reached over TLS alone, "
                       "whatever this says."),
        11, false, QStringLiteral("text_secondary"), box));
    plain_status_ = wrapped_label(QString(), 12, false, QStringLiteral("danger"), box);
    layout->addWidget(plain_status_);
    if (net::plain_agents_allowed_by_environment()) {
        plain_agents_->setChecked(true);
        plain_agents_->setEnabled(false);
        plain_status_->setText(
            QStringLiteral("BRINDLECOVE_PLAIN_AGENTS=allow is set: this console allows them."));
        style_label(plain_status_, 12, false, QStringLiteral("warning"));
    }
    connect(plain_agents_, &QCheckBox::toggled, this, &ConsoleKeyDialog::set_plain_agents_allowed);
    return box;
}

void ConsoleKeyDialog::set_plain_agents_allowed(bool allowed) {
    // Applied even when it cannot be kept: the administrator asked for it
    // now; the next start then goes by what the file says.
    const bool kept = net::save_plain_agents_setting(allowed);
    workspace_.set_plain_agents_allowed(allowed);
    plain_status_->setText(kept ? QString()
                                : QStringLiteral("Applied until this console ends, not kept: the "
                                                 "settings file cannot be written."));
    console_line(allowed ? "[Network] Agents without a key allowed: they get the client password "
                           "in clear"
                         : "[Network] Agents without a key refused: they get only their ping");
}

void ConsoleKeyDialog::show_client_state() {
    client_state_->setText(
        transport_->client_password().isEmpty()
            ? QStringLiteral("No client password is set: every agent refuses this console "
                             "all but its ping.")
            : QStringLiteral("A client password is set: every agent request carries it."));
}

void ConsoleKeyDialog::show_status(const QString& text, const QString& color_key) {
    style_label(status_, 12, false, color_key);
    status_->setText(text);
}

void ConsoleKeyDialog::ask_for_client_password(const QString& why) {
    notice_->setText(QStringLiteral("No client password for this console (%1). Type the "
                                    "agents' client password here.")
                         .arg(printable(why)));
    notice_->show();
    client_entry_->setFocus(Qt::OtherFocusReason);
}

void ConsoleKeyDialog::set_client_password() {
    const QString password = client_entry_->text();
    if (password.isEmpty()) {
        show_status(QStringLiteral("Client password is required"), QStringLiteral("danger"));
        return;
    }
    transport_->set_client_password(password);
    client_entry_->clear();
    notice_->hide();
    show_client_state();
    console_line("[Auth] Client authentication configured");
    if (Result<void> kept = keep_client_password(password); !kept) {
        const QString why = printable(kept.error());
        show_status(QStringLiteral("Set for this console until it ends, not kept: %1. A start "
                                   "within this login session asks for it again.")
                        .arg(why),
                    QStringLiteral("warning"));
        return;
    }
    show_status(QStringLiteral("✓ Set, and kept in the keyring for this login session."),
                QStringLiteral("success"));
}

}  // namespace bc::ui
