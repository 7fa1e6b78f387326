#include "dialogs/prompt_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme.h"
#include "window_icon.h"

namespace bc::ui {
namespace {

// Division rounded towards minus infinity, so that a dialog wider than its
// parent still lands where the formula puts it.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

QPoint centred_on(const QRect& parent, const QSize& dialog) {
    return {parent.x() + floor_half(parent.width() - dialog.width()),
            parent.y() + floor_half(parent.height() - dialog.height())};
}

PromptDialog::PromptDialog(QWidget* parent, const QString& title, QSize size)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint) {
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(size);
    setSizeGripEnabled(false);
    set_window_icon(this);

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(20, 15, 20, 15);
    layout_->setSpacing(8);
    place_over_parent();
}

void PromptDialog::place_over_parent() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner) return;
    move(centred_on(owner->geometry(), size()));
}

QLabel* PromptDialog::add_heading(const QString& text, int size, bool bold) {
    auto* heading = new QLabel(text, this);
    heading->setAlignment(Qt::AlignCenter);
    style_label(heading, size, bold, QStringLiteral("text"));
    layout_->addWidget(heading);
    return heading;
}

QLineEdit* PromptDialog::add_entry(const QString& label_text, int label_width, int entry_width) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    if (!label_text.isEmpty()) {
        auto* label = new QLabel(label_text, this);
        label->setFixedWidth(label_width);
        style_label(label, 13, false, QStringLiteral("text"));
        row->addWidget(label);
    }
    auto* entry = new QLineEdit(this);
    entry->setFixedWidth(entry_width);
    row->addWidget(entry);
    row->addStretch(1);
    layout_->addLayout(row);
    // The first entry has the focus when the dialog opens.
    if (!focusWidget()) entry->setFocus(Qt::OtherFocusReason);
    return entry;
}

void PromptDialog::add_buttons(const QString& confirm_text, int width) {
    confirm_button_ = make_button(confirm_text, Tone::Primary, width, 0, this);
    cancel_button_ = make_button(QStringLiteral("Cancel"), Tone::Secondary, width, 0, this);
    // Return belongs to the dialog as a whole, not to a focused button.
    for (QPushButton* button : {confirm_button_, cancel_button_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(confirm_button_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    row->addWidget(confirm_button_);
    row->addWidget(cancel_button_);
    row->addStretch(1);
    layout_->addStretch(1);
    layout_->addLayout(row);
}

void PromptDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        confirm();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape rejects
}

void PromptDialog::showEvent(QShowEvent* event) {
    place_over_parent();
    QDialog::showEvent(event);
}

}  // namespace bc::ui
