#pragma once
// FileMenu: the context menu of an entry of the Files tab.
//
// A frameless window that stays on top, opened with its top-left corner at
// the pointer, holding one flat entry per action under one another. It takes
// the keyboard focus when it opens and closes when an entry is chosen, on
// Escape and as soon as it loses the focus (a click elsewhere, a dialog
// opened by the action). It deletes itself when closed.
//
// A chosen entry's action runs from the event loop just after the menu has
// closed, so an action that opens a dialog never runs inside a menu that is
// going away.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace bc::ui {

class FileMenu : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString text;
        std::function<void()> action;
    };

    // The actions run with `context` alive only; the menu is a window of
    // its own above parent.
    FileMenu(QWidget* parent, QObject* context, std::vector<Entry> entries);

    void open_at(const QPoint& screen_pos);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(const std::function<void()>& action);

    QPointer<QObject> context_;
};

}  // namespace bc::ui
