#include "features/tests/test_menu.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

namespace bc::ui {

TestMenu::TestMenu(QWidget* parent, QObject* context, const QString& text,
                   std::function<void()> action)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      context_(context) {
    setObjectName(QStringLiteral("testMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("testMenuFrame"));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(4, 4, 4, 4);

    entry_ = new QPushButton(text, frame);
    entry_->setObjectName(QStringLiteral("testMenuEntry"));
    entry_->setFlat(true);
    entry_->setFocusPolicy(Qt::NoFocus);  // the menu keeps the focus
    entry_->setCursor(Qt::PointingHandCursor);
    entry_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(entry_, &QPushButton::clicked, this, [this, action = std::move(action)] {
        if (context_ && action) QMetaObject::invokeMethod(context_, action, Qt::QueuedConnection);
        close();
    });
    column->addWidget(entry_);
}

void TestMenu::open_at(const QPoint& screen_pos) {
    adjustSize();
    move(screen_pos);
    show();
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
}

bool TestMenu::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible()) close();
    return QWidget::event(event);
}

void TestMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace bc::ui
