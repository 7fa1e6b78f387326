#pragma once
// TestMenu: the context menu of a saved test in the Tests tab, with its one
// entry "❌ Delete Test".
//
// A frameless window that stays on top, opened with its top-left corner at
// the pointer. It takes the keyboard focus when it opens and closes as soon
// as it loses it (or on Escape); it deletes itself when closed. The entry
// closes the menu first and its action then runs from the event loop, so
// the deletion's question never opens inside a menu that is going away.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;

namespace bc::ui {

class TestMenu : public QWidget {
    Q_OBJECT
  public:
    // The action runs while `context` lives only.
    TestMenu(QWidget* parent, QObject* context, const QString& text, std::function<void()> action);

    void open_at(const QPoint& screen_pos);
    QPushButton* entry() const { return entry_; }

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QPointer<QObject> context_;
    QPushButton* entry_ = nullptr;
};

}  // namespace bc::ui
