#pragma once
// PromptDialog: what the console's three prompt dialogs share.
//
// A fixed-size modal window over the main window, with the console's icon,
// centred on its parent, the keyboard focus in its first entry, and under
// its entries a confirming button ("primary") and "Cancel" ("secondary")
// side by side. Return anywhere in the dialog confirms; "Cancel", Escape and
// the window's close button close it and leave the result empty.
//
//   ConnectDialog dialog(window);
//   dialog.exec();                     // waits until it has closed
//   if (dialog.result) ... dialog.result->host, dialog.result->port
//
// Each dialog has a static ask() that does both and returns the result.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace bc::ui {

// Top-left corner of a dialog centred on its parent: the parent's left edge
// plus half of (parent width - dialog width), rounded down; likewise the top.
QPoint centred_on(const QRect& parent, const QSize& dialog);

class PromptDialog : public QDialog {
    Q_OBJECT
  public:
    QPushButton* confirm_button() const { return confirm_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // Moves the dialog to the centre of its parent window (done when the
    // dialog is created and again when it is shown).
    void place_over_parent();

  protected:
    PromptDialog(QWidget* parent, const QString& title, QSize size);

    // Subclasses add their heading and entries, then the buttons.
    QLabel* add_heading(const QString& text, int size, bool bold);
    QLineEdit* add_entry(const QString& label_text, int label_width, int entry_width);
    void add_buttons(const QString& confirm_text, int width);

    // The confirming button and Return: set the result and accept(), or
    // leave the dialog open.
    virtual void confirm() = 0;

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QVBoxLayout* layout_ = nullptr;
    QPushButton* confirm_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace bc::ui
