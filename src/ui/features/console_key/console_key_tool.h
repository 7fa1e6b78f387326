#pragma once
// ConsoleKeyTool: the sidebar's "🔑 Console key" opens the console key
// dialog (console_key_dialog.h), one at a time. When start-up has no client
// password for a start within the login session, it says so on the console
// and opens the dialog asking for one.

#include <QPointer>
#include <QString>

#include "features/console_key/console_key_dialog.h"
#include "features/feature.h"

class QWidget;

namespace bc::ui {

class Workspace;

class ConsoleKeyTool : public Feature {
    Q_OBJECT
  public:
    ConsoleKeyTool(Workspace& workspace, QWidget* window);

    bool run_command(Command command) override;

    // Opens the dialog, or brings the open one to the front.
    ConsoleKeyDialog* open_dialog();
    // The open dialog; null while none is.
    ConsoleKeyDialog* dialog() const { return dialog_; }

  private:
    void ask(const QString& why);

    Workspace& workspace_;
    QWidget* window_;
    QPointer<ConsoleKeyDialog> dialog_;
};

}  // namespace bc::ui
