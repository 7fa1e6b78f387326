#include "features/fleet/scope_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/prompt_dialog.h"
#include "theme.h"

namespace bc::ui {

ScopeDialog::ScopeDialog(QWidget* window, const QString& action_name)
    : QDialog(window, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("scopeDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%1 Computers").arg(action_name));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("⚠️ %1").arg(action_name), this);
    heading->setAlignment(Qt::AlignCenter);
    style_label(heading, 18, true, QStringLiteral("text"));
    layout->addWidget(heading);

    auto* question = new QLabel(
        QStringLiteral("%1 all connected PCs or only the selected one?").arg(action_name), this);
    question->setAlignment(Qt::AlignCenter);
    question->setWordWrap(true);
    style_label(question, 13, false, QStringLiteral("text"));
    layout->addWidget(question);
    layout->addStretch(1);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    all_ = make_button(QStringLiteral("🖥️ All PCs"), Tone::Danger, 110, 0, this);
    selected_ = make_button(QStringLiteral("☝️ Selected Only"), Tone::Primary, 130, 0, this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("scopeCancel"));  // secondary, default hover: theme.cpp
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->setFixedWidth(80);
    for (QPushButton* button : {all_, selected_, cancel_}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    row->addStretch(1);
    layout->addLayout(row);

    connect(all_, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT all_chosen();
    });
    connect(selected_, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT selected_chosen();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::close);
    place_over_window();
}

void ScopeDialog::place_over_window() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner) move(centred_on(owner->geometry(), size()));
}

void ScopeDialog::showEvent(QShowEvent* event) {
    place_over_window();
    QDialog::showEvent(event);
}

}  // namespace bc::ui
