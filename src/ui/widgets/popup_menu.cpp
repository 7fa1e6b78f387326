#include "widgets/popup_menu.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

namespace bc::ui {

PopupMenu::PopupMenu(QWidget* parent, QObject* context, const QString& name,
                     std::vector<Entry> entries)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      context_(context) {
    setObjectName(name);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(name + QStringLiteral("Frame"));
    outer->addWidget(frame);

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
    for (Entry& entry : entries) {
        auto* button = new QPushButton(entry.text, frame);
        button->setObjectName(name + QStringLiteral("Entry"));
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);  // the menu keeps the focus
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this,
                [this, action = std::move(entry.action)] { choose(action); });
        column->addWidget(button);
        buttons_.push_back(button);
    }
}

void PopupMenu::open_at(const QPoint& screen_pos) {
    adjustSize();
    move(screen_pos);
    show();
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
}

void PopupMenu::choose(const std::function<void()>& action) {
    if (context_ && action) QMetaObject::invokeMethod(context_, action, Qt::QueuedConnection);
    close();
}

bool PopupMenu::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible()) close();
    return QWidget::event(event);
}

void PopupMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace bc::ui
