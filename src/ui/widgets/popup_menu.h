#pragma once
// PopupMenu: the context menu of a list entry (a file in the Files tab, a
// saved test in the Tests tab).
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
//
// The style sheet finds the parts by their object names: `name` for the
// window, `name + "Frame"` for its frame, `name + "Entry"` for each entry.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QPushButton;

namespace bc::ui {

class PopupMenu : public QWidget {
    Q_OBJECT
  public:
    struct Entry {
        QString text;
        std::function<void()> action;
    };

    // The actions run with `context` alive only; the menu is a window of
    // its own above parent.
    PopupMenu(QWidget* parent, QObject* context, const QString& name, std::vector<Entry> entries);

    void open_at(const QPoint& screen_pos);
    const std::vector<QPushButton*>& entries() const { return buttons_; }

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void choose(const std::function<void()>& action);

    QPointer<QObject> context_;
    std::vector<QPushButton*> buttons_;
};

}  // namespace bc::ui
